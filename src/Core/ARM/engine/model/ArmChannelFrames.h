// The frames of the request channel between an application process and the
// engine, and the largest payload each end accepts of each kind.
#ifndef ARM_CHANNEL_FRAMES_H
#define ARM_CHANNEL_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "engine/model/ArmRequestRing.h"
#include "engine/model/TArmMessage.h"

// Base name of the engine's endpoint (root and agent prefix are applied).
constexpr char ARM_CHANNEL_NAME[] = "/var/vakt/controls_ae.sock";

enum : uint32_t {
    ARM_FRAME_HELLO = 1,    // client -> engine, first frame
    ARM_FRAME_WELCOME = 2,  // engine -> client, answers HELLO
    ARM_FRAME_REQUEST = 3,  // client -> engine, one TArmMessage; sequence numbers it
    ARM_FRAME_REPLY = 4,    // engine -> client, one TArmReplyMessage
    ARM_FRAME_ACK = 5,      // engine -> client, no payload: requests up to sequence are taken
    ARM_FRAME_RESENT = 6,   // client -> engine, a TArmResent: a measurement an earlier connection
                            // sent and no engine acknowledged; sequence numbers it on this one
    ARM_FRAME_RING = 7,     // client -> engine, a TArmRingOffer with its memfd and eventfd (SCM_RIGHTS),
                            // once after WELCOME; sequence 0
    // 8..15: free (the ring start needs no frame of its own: its answers and
    // handles are in the ring's words).
    ARM_FRAME_REFUSED = 16,  // engine -> client, a TArmRefused; the engine closes the connection then
};

// Why the engine refused or closed a connection.
enum : uint32_t {
    ARM_REFUSED_FULL = 1,     // no connection left for anyone
    ARM_REFUSED_BUDGET = 2,   // this user holds as many connections as a user may
    ARM_REFUSED_UNKNOWN = 3,  // the kernel gave no credentials for the peer
    ARM_REFUSED_STALLED = 4,  // no HELLO, or no whole frame, within 5 s
    ARM_REFUSED_REASONS = 5
};

struct TArmRefused {
    uint32_t reason;  // ARM_REFUSED_
    uint32_t reserved;
    char text[56];  // NUL-terminated, for a trace
};
static_assert(sizeof(TArmRefused) == 64, "REFUSED is 64 bytes on 32 and 64 bits");

struct TArmHello {
    uint32_t version;  // IPC_ARM_VERSION of the client
    uint32_t reserved;
    unsigned char instance[16];  // random per connection
};
static_assert(sizeof(TArmHello) == 24, "HELLO is 24 bytes on 32 and 64 bits");

struct TArmWelcome {
    uint32_t version;  // IPC_ARM_VERSION of the engine
    uint32_t reserved;
    unsigned char instance[16];  // random per engine run: a change means a restart
    int64_t startTime;           // seconds since the epoch
};
static_assert(sizeof(TArmWelcome) == 32, "WELCOME is 32 bytes on 32 and 64 bits");
static_assert(offsetof(TArmWelcome, startTime) == 24, "WELCOME is 32 bytes on 32 and 64 bits");

// A measurement sent again after a reconnect, under the connection and the
// number it was first sent with: an engine whose journal holds that number
// took it already and does not count it twice.
struct TArmResent {
    unsigned char origin[16];  // the HELLO instance of the connection it was first sent on
    uint64_t originSequence;   // its sequence there
    TArmMessage message;
};
static_assert(offsetof(TArmResent, message) == 24, "RESENT keeps its message at 24 on 32 and 64 bits");

// What a kept measurement in a spool file needs of the engine that takes
// it when that engine is not the one its ids came from: the registrations
// and the start it names, as the process sent them. Spool files only.
enum : uint32_t {
    ARM_SPOOL_ARM4_REGISTRATION = 1,  // message: an application, metric, instance or class registration
    ARM_SPOOL_ARM4_START = 2,         // id: the start handle engine gave; message: the start as sent
    ARM_SPOOL_ARM2_APPLICATION = 3,   // id: the application's own id for it; message: its ARM_INIT
    ARM_SPOOL_ARM2_CLASS = 4,         // id: the application's class id; message: its ARM_GETID, app_id
                                      // the application's own id (as in ARM_SPOOL_ARM2_APPLICATION)
    ARM_SPOOL_ARM2_START = 5,         // id: the start handle engine gave; name: the application's class
                                      // id; message: the start as sent
    ARM_SPOOL_ARM2_CLASS_NAME = 6,    // id: the class id engine gave; name: the application's class id
};

struct TArmSpoolContext {
    uint32_t kind;
    uint32_t reserved;
    unsigned char engine[16];  // the instance of the engine that gave id (zero: none)
    int64_t id;
    int64_t name;
    TArmMessage message;
};
static_assert(offsetof(TArmSpoolContext, message) == 40, "a spool context keeps its message at 40");

// What the engine reads from a client.
inline long ArmEngineFrameLimit(uint32_t kind)
{
    switch (kind) {
    case ARM_FRAME_HELLO:
        return sizeof(TArmHello);
    case ARM_FRAME_REQUEST:
        return sizeof(TArmMessage);
    case ARM_FRAME_RESENT:
        return sizeof(TArmResent);
    case ARM_FRAME_RING:
        return sizeof(TArmRingOffer);
    default:
        return -1;
    }
}

// What a client reads from the engine.
inline long ArmClientFrameLimit(uint32_t kind)
{
    switch (kind) {
    case ARM_FRAME_WELCOME:
        return sizeof(TArmWelcome);
    case ARM_FRAME_REPLY:
        return sizeof(TArmReplyMessage);
    case ARM_FRAME_ACK:
        return 0;
    case ARM_FRAME_REFUSED:
        return sizeof(TArmRefused);
    default:
        return -1;
    }
}

#endif
