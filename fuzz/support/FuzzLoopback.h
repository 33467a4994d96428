// The loopback socket the engine's event listeners connect to in a fuzz
// process: the process's thread moves into a network of its own first,
// where the machine lets it make one (then nothing else listens there);
// otherwise the shared loopback is used, still only with this socket's
// port. A thread of its own takes every connection and drops what comes.
#ifndef FUZZ_LOOPBACK_H
#define FUZZ_LOOPBACK_H

#include <cstdint>

class FuzzLoopback {
public:
    // Made on the first call, which comes before any thread that connects
    // (the engine's) is started.
    static const FuzzLoopback& Get();

    // 0 when no socket could be had.
    uint16_t Port() const { return VPort; }
    bool OwnNetwork() const { return VOwnNetwork; }

private:
    FuzzLoopback();
    uint16_t VPort = 0;
    bool VOwnNetwork = false;
};

#endif
