// The engine's side of one client's request ring (ArmRequestRing.h): the
// memfd is checked (a sealed memfd of the ring's size) and mapped, and every
// word the client writes there is bounded before it is used. A client can
// spoil only its own ring: a forged tail or record is told to the caller,
// which closes that client's connection.
#ifndef CARM_RING_H
#define CARM_RING_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "engine/model/ArmRequestRing.h"
#include "engine/server/StartHandleOwner.h"

class CArmRing {
public:
    enum TRefusal { kAccepted, kNotMemfd, kWrongSize, kNotSealed, kNotEventfd, kNoMap };
    // Takes both descriptors: closed when refused, else the ring's.
    static std::unique_ptr<CArmRing> Attach(int memfd, int eventfd, TRefusal& why);
    ~CArmRing();
    CArmRing(const CArmRing&) = delete;
    CArmRing& operator=(const CArmRing&) = delete;

    int WakeFd() const { return VWake; }
    // Something published and not taken (a forged tail counts as something:
    // Next tells it).
    bool Waiting() const;
    enum TNext { kNone, kRecord, kForged };
    // Copies, checks and unpacks the next record (once; again after Taken),
    // passing pads. While the engine stops, no record past the tail seen
    // then is read.
    TNext Next();
    struct TRequest {
        uint64_t sequence;
        TArmMessage message;
    };
    const TRequest& Record() const { return *VRecord; }
    // The taker writes the sender's identity over it (the first bytes of
    // the message), nothing else: the next Next clears only what records
    // and the identity wrote.
    TRequest& Record() { return *VRecord; }
    void Taken();
    void Acknowledge(uint64_t sequence);
    void Sleeping(bool sleeping);
    // The engine's progress count, for the client's waits.
    void Progress(uint64_t count);
    // Takes what woke the engine from the eventfd.
    void ClearWake();
    void StopAtTail();

    // Grants start handles (each from next; 0: none to give) until
    // ARM_RING_HANDLES are held for the connection, each with an instance
    // sequence of its own.
    void Grant(const std::function<int64_t()>& next);
    // The handle and the sequence granted for the connection's next ring
    // start; false when it took every one granted (a forged start).
    bool TakeGranted(int64_t& handle, uint64_t& sequence);
    // Granted and not yet started.
    size_t Granted() const { return VGranted.size(); }
    // The generation of the policies the answers hold under.
    void Publish(uint64_t generation);
    // What a start of the class of the instance, without parent, user name
    // or context values, is under generation.
    void Answer(uint64_t generation, int64_t instance, const unsigned char tranId[16],
                const TArmStartAnswer& answer);

private:
    CArmRing(void* base, int wake);
    void* VBase;
    int VWake;
    TArmRingControl* VControl;
    uint64_t VHead = 0;
    uint64_t VLimit = UINT64_MAX;
    bool VHeld = false;
    bool VSleeping = false;
    uint64_t VTaken = 0;
    size_t VHeldBytes = 0;  // the record's in the area
    std::unique_ptr<TRequest> VRecord;
    size_t VDirty = 0;  // the message's bytes from here on are zero
    std::unique_ptr<unsigned char[]> VPacked;  // its packed bytes, copied
    TArmRingGrants* VGrants;
    // Granted and not yet started, in the order granted.
    struct TGranted {
        int64_t handle;
        uint64_t sequence;
    };
    std::deque<TGranted> VGranted;
    uint64_t VGrantCount = 0;
    uint64_t VGeneration = 0;
};

#endif
