// A request ring made by hand, for the cases and fuzz targets that play a
// client the library would never be: a memfd of any size and seals, any
// words written into it, offered over a connection (a RING frame with the
// memfd and an eventfd, or another descriptor in their place).
#ifndef RING_TEST_CLIENT_H
#define RING_TEST_CLIENT_H

#include <cstdint>

#include "engine/model/ArmRequestRing.h"

class RingTestClient {
public:
    struct TForm {
        uint64_t bytes = ArmRingBytes();
        unsigned seals = 0;  // 0: the seals a ring needs
        bool regularFile = false;  // a file of /tmp, not a memfd
        bool pipeForWake = false;  // a pipe where the eventfd goes
    };
    RingTestClient() = default;
    ~RingTestClient();
    RingTestClient(const RingTestClient&) = delete;
    RingTestClient& operator=(const RingTestClient&) = delete;

    bool Make(const TForm& form);
    bool Make() { return Make(TForm()); }
    // The RING frame with both descriptors, on a welcomed connection.
    bool Offer(int socket, const TArmRingOffer& offer) const;
    bool Offer(int socket) const { return Offer(socket, {ARM_RING_VERSION, ARM_RING_AREA, ArmRingBytes()}); }
    // Waits at most ms until the engine said it reads the ring.
    bool WaitAttached(int ms) const;
    // Waits at most ms until the engine's ACK word reaches sequence.
    bool WaitAcked(uint64_t sequence, int ms) const;
    // One record at the tail, then the tail moved (and the eventfd written
    // when the engine sleeps); false when the ring had no room.
    bool Publish(const TArmMessage& message, uint64_t sequence);
    // The eventfd written when the engine sleeps.
    void WakeIfSleeping() const;

    TArmRingControl& Control() const { return *ArmRingControlOf(VBase); }
    void* Base() const { return VBase; }
    int Memfd() const { return VMemfd; }
    int Wake() const { return VWake; }

private:
    void* VBase = nullptr;
    uint64_t VBytes = 0;
    int VMemfd = -1;
    int VWake = -1;
};

#endif
