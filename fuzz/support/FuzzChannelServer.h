// The engine's channel server of a fuzz process: opened in the process's
// fuzz tree and served on a thread of its own until the process ends.
// Every request it takes must name this process as its sender (the
// kernel's peer, whatever the bytes said); it answers with the type.
#ifndef FUZZ_CHANNEL_SERVER_H
#define FUZZ_CHANNEL_SERVER_H

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "engine/server/CArmChannelServer.h"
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
                },
                [] { return false; });
        }).detach();
        return s;
    }();
    return *server;
}

#endif
