// A spool file's measurements taken by an engine that may not be the one
// whose ids they name: what the file's contexts say of those ids (the
// registrations, the starts) is registered and started here first, as the
// file's owner, each at most once a file, and the measurement goes with the
// ids this engine gave. A context naming this engine is not needed: its ids
// are this engine's own.
#ifndef CARM_SPOOL_INTAKE_H
#define CARM_SPOOL_INTAKE_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/model/ArmChannelFrames.h"

class CArmSpoolIntake {
public:
    // Processes one request as the file's owner and gives the reply made.
    using Post = std::function<void(const TArmMessage& request, TArmReplyMessage& reply)>;

    // registered: an earlier read of the file posted its ARM 4.0
    // registrations, which are then posted again only when this engine
    // answers that it lacks them (each posting adds a reference).
    CArmSpoolIntake(const std::vector<TArmSpoolContext>& contexts, const unsigned char* engine, Post post,
                    bool registered = false);

    // Writes this engine's ids into measurement, registering and starting
    // what it names first; false when what it names could not be brought
    // here (then it is not to be taken).
    bool Bring(TArmMessage& measurement);
    // Contexts of a kind no engine makes.
    long Refused() const { return VRefused; }
    // A start it brought was not measured here (no policy selects it, yet).
    bool NotMeasured() const { return VNotMeasured; }

private:
    const TArmSpoolContext* Find(uint32_t kind, int64_t id) const;
    bool Foreign(const TArmSpoolContext& context) const;
    void PostArm4Registrations();
    void PostStart(const TArmSpoolContext& start, TArmReplyMessage& reply);
    int64_t Arm4Start(const TArmSpoolContext& start);
    int32_t Arm2Application(int32_t appId);
    int32_t Arm2Class(int64_t classId);
    int32_t Arm2Start(const TArmSpoolContext& start);

    const std::vector<TArmSpoolContext>& VContexts;
    unsigned char VEngine[16];
    Post VPost;
    std::map<std::pair<uint32_t, int64_t>, size_t> VIndex;
    // What this engine gave for each id of the file (0: refused).
    std::map<std::pair<uint32_t, int64_t>, int64_t> VMapped;
    bool VArm4Registered = false;
    bool VArm4PostedHere = false;
    long VRefused = 0;
    bool VNotMeasured = false;
};

#endif
