// Arbitrary bytes, in arbitrary chunks, on both ends of the request
// channel: into the engine's connection handling (frame reader, HELLO and
// request bounding, the kernel's pid on every record) through a real
// socket, and into the client library's reply reader as the stream of an
// engine that welcomed it. Neither may crash, hang or hand on a record it
// did not bound.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/model/ArmChannelFrames.h"
#include "engine/server/CArmChannelServer.h"
#include "librespmeter/core/CClientIPC.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "fuzz/support/FuzzRoot.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

// Chunk sizes from a small generator seeded by the input.
struct TChunks {
    uint32_t state;
    size_t Next()
    {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % 700;
    }
};

void WriteAll(int fd, const uint8_t* data, size_t size, TChunks& chunks)
{
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min(chunks.Next(), size - at);
        const ssize_t w = ::send(fd, data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            at += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // the other end closed it: a refused frame
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return;
        }
    }
}

// Reads until the peer closes, at most ms.
void Drain(int fd, int ms)
{
    const int64_t deadline = ipcsock::MonotonicMs() + ms;
    char buffer[65536];
    for (;;) {
        const int64_t left = deadline - ipcsock::MonotonicMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

struct TSetup {
    CArmChannelServer server;
    std::thread loop;
    std::string enginePath;
    ipcsock::Listener scripted;  // the engine the client library meets
};

TSetup& Setup()
{
    static TSetup* setup = [] {
        FuzzRoot::Get();
        CzelThreadLibrary::EnsureInitialized();
        auto* s = new TSetup;
        if (s->server.Open() != 0) {
            std::abort();
        }
        s->enginePath = s->server.Path();
        const pid_t self = ::getpid();
        s->loop = std::thread([s, self] {
            s->server.Serve(
                [self](const TArmMessage& request, TArmReplyMessage& reply, bool&) {
                    // Whatever the bytes said, the sender is the kernel's.
                    if (request.sender_id.processId != static_cast<uint32_t>(self)) {
                        std::abort();
                    }
                    reply.rc = request.msg_type;
                },
                [] { return false; });
        });
        s->loop.detach();
        // The client library's engine has a prefix of its own.
        const std::string prefix = std::string(std::getenv("ARM_AGENT_PREFIX")) + "c";
        ::setenv("ARM_AGENT_PREFIX", prefix.c_str(), 1);
        if (ipcsock::Listen(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 0600, 16, &s->scripted) != 0) {
            std::abort();
        }
        CClientIPC::SetReplyTimeout(2000);
        return s;
    }();
    return *setup;
}

void IntoEngine(TSetup& s, const uint8_t* data, size_t size, bool hello, TChunks& chunks)
{
    int fd = -1;
    if (ipcsock::Connect(s.enginePath, 5000, &fd) != ipcsock::kOk) {
        return;
    }
    if (hello) {
        TArmHello h{};
        h.version = IPC_ARM_VERSION;
        ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &h, sizeof h, 5000);
    }
    WriteAll(fd, data, size, chunks);
    ::shutdown(fd, SHUT_WR);
    Drain(fd, 5000);
    ::close(fd);
}

// The scripted engine: welcomes one client, takes its request, answers with
// the bytes (after a valid reply when asked), then hangs up.
void ServeClient(TSetup& s, const uint8_t* data, size_t size, bool valid, TChunks chunks)
{
    pollfd p{s.scripted.fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
        return;
    }
    const int fd = ::accept4(s.scripted.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ipcsock::CFrameReader reader(ArmEngineFrameLimit);
    ipcsock::FrameHeader header;
    const char* payload = nullptr;
    TArmMessage request{};
    bool gotRequest = false;
    while (!gotRequest) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0 || reader.ReadFrom(fd) <= 0) {
            break;
        }
        while (reader.Next(&header, &payload)) {
            if (header.kind == ARM_FRAME_HELLO) {
                TArmWelcome w{};
                w.version = IPC_ARM_VERSION;
                ipcsock::SendFrame(fd, ARM_FRAME_WELCOME, 0, &w, sizeof w, 5000);
            } else if (header.kind == ARM_FRAME_REQUEST) {
                std::memcpy(&request, payload, sizeof request);
                gotRequest = true;
            }
        }
    }
    if (gotRequest) {
        if (valid) {
            TArmReplyMessage reply{};
            SetReplyRequestNumber(reply, request.request_number);
            ipcsock::SendFrame(fd, ARM_FRAME_REPLY, 1, &reply, sizeof reply, 5000);
        }
        WriteAll(fd, data, size, chunks);
    }
    ::close(fd);
}

void IntoClient(TSetup& s, const uint8_t* data, size_t size, bool valid, TChunks& chunks)
{
    std::thread engine(ServeClient, std::ref(s), data, size, valid, chunks);
    TArmMessage message;
    _TIPCIdentifier id;
    if (CClientIPC::prepEngine(ARM_GETIDSERVERSTAT, message, id) == 0) {
        TArmReplyMessage reply;
        CClientIPC::ipcPostAndGet(message, id, reply);
    }
    engine.join();
    CClientIPC::CloseIPC();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    TSetup& s = Setup();
    const uint8_t flags = data[0];
    TChunks chunks{data[1]};
    data += 2;
    size -= 2;
    // The first part goes to the engine, the rest to the client.
    const size_t split = (flags & 0x80) != 0 ? size : size / 2;
    IntoEngine(s, data, split, (flags & 1) != 0, chunks);
    IntoClient(s, data + split, size - split, (flags & 2) != 0, chunks);
    return 0;
}
