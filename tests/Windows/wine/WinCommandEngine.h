// The engine's side of the Windows command queue for tests under Wine: it
// creates the queue under this process's ARM_AGENT_PREFIX as the engine
// would (the ".m" mark held, ".s", ".M", ".e", one semaphore per head, its
// own head 0 opened as the channel) and answers each request from a thread
// of its own with [1200][result] and, when asked, a longer reply in chunks.
#ifndef WIN_COMMAND_ENGINE_H
#define WIN_COMMAND_ENGINE_H

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/commands/TCLIMessage.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"

class CWinCommandEngine {
public:
    enum class EReply {
        Single,       // one record of type 0
        Chunks,       // types 1, 2..., 3 of at most 10,240 bytes each
        AppendFirst,  // one record of type 2
    };
    // replyBytes: the reply's length; past the 8-byte head, byte i is i % 251.
    explicit CWinCommandEngine(EReply mode = EReply::Single, size_t replyBytes = 8, unsigned heads = 8);
    ~CWinCommandEngine();
    CWinCommandEngine(const CWinCommandEngine&) = delete;
    CWinCommandEngine& operator=(const CWinCommandEngine&) = delete;

    // The result answered to a command (default 1, the engine's success).
    void Answer(int32_t command, int32_t result);
    // Every command is answered with the first word of its payload.
    void Echo() { VEcho = true; }
    // Every request taken so far, in order.
    std::vector<TCLIMessage> Requests();
    // The creator goes away as a killed engine does: its mark is closed.
    void Die() { VBlock.Die(); }

private:
    TIPCKeyedQueueHeader& Header() const;
    TIPCHeadItem_WIN32& Head(unsigned i) const;
    uint32_t ItemOffset(unsigned i) const;
    uint32_t& NextOf(uint32_t offset) const;
    void Serve();
    // The next request on the engine's head, waiting up to ms.
    bool Take(TCLIMessage& request, DWORD ms);
    bool Put(const _TIPCIdentifier& receiver, const TCLIMessage& record);
    void Reply(const TCLIMessage& request, int32_t result);

    EReply VMode;
    size_t VReplyBytes;
    unsigned VHeads;
    CWinBlockCreator VBlock;
    HANDLE VEvent = nullptr;
    std::vector<HANDLE> VSemaphores;
    std::mutex VMutex;
    std::map<int32_t, int32_t> VResults;
    std::vector<TCLIMessage> VTaken;
    std::atomic<bool> VEcho{false};
    std::atomic<bool> VStop{false};
    std::thread VThread;
};

#endif
