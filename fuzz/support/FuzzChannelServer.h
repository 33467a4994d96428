// The engine's channel server of a fuzz process: opened in the process's
// fuzz tree and served on a thread of its own until the process ends.
// Every request it takes must name this process as its sender (the
// kernel's peer, whatever the bytes said); it answers with the type, and a
// start with a handle and an answer for its class made of its bytes.
#ifndef FUZZ_CHANNEL_SERVER_H
#define FUZZ_CHANNEL_SERVER_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/server/CArmChannelServer.h"
#include "engine/server/StartHandleOwner.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "fuzz/support/FuzzRoot.h"

inline CArmChannelServer& FuzzChannelServer()
{
    static CArmChannelServer* server = [] {
        FuzzRoot::Get();
        CzelThreadLibrary::EnsureInitialized();
        auto* s = new CArmChannelServer;
        if (s->Open() != 0) {
            std::abort();
        }
        const pid_t self = ::getpid();
        // Rings get handles and answers, so that their starts are taken too.
        s->SetStartGrants([] {
            static int64_t next = 0;
            return ++next;
        }, [] { return uint64_t{1}; });
        std::thread([s, self] {
            s->Serve(
                [self](const TArmMessage& request, TArmReplyMessage& reply, bool&) {
                    if (request.sender_id.processId != static_cast<uint32_t>(self)) {
                        std::abort();
                    }
                    reply.rc = request.msg_type;
                    if (request.msg_type == ARM_STARTTRANSACTION) {
                        // A start answers its class, so that the engine writes
                        // answers among the words the ring's client spoils.
                        TArmStartAnswer answer;
                        const unsigned char* bytes = request.messages.bytes;
                        answer.kind = 1u + bytes[0] % 3u;
                        answer.untilNs = bytes[1] % 2 ? UINT64_MAX : bytes[2];
                        std::memcpy(answer.correlator, bytes, sizeof answer.correlator);
                        SetStartAnswer(answer);
                        reply.rc = 0;
                        reply.data.handle = 1;
                    }
                },
                [] { return false; });
        }).detach();
        return s;
    }();
    return *server;
}

#endif
