// The engine for the tests of its fatal-error path and of its own stops:
// requests of the type VAKT_TEST_FAIL_REQUEST_TYPE make their pass fail with
// VAKT_TEST_FAIL_CODE, and once the file VAKT_TEST_STOP_WHEN exists the
// engine stops itself (SIGSTOP) the next time it reaches the queue step
// named VAKT_TEST_STOP_AT; VAKT_TEST_LISTENER_SEND_MS sets how long a send
// to a listener may take. Only this test program reads them; the product
// engine has no such hook.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "engine/server/CIDServerManager.h"
#include "util/classlib/IPC/CzelSocket.h"
#include "engine/lifecycle/EngineMain.h"
#include "util/classlib/IPC/IPCPausePoint.h"

namespace {

const char* gStopAt = nullptr;
const char* gStopWhen = nullptr;

void StopHere(const char* place)
{
    if (gStopAt != nullptr && std::strcmp(place, gStopAt) == 0 && ::access(gStopWhen, F_OK) == 0) {
        gStopAt = nullptr;
        ::raise(SIGSTOP);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* type = std::getenv("VAKT_TEST_FAIL_REQUEST_TYPE");
    const char* code = std::getenv("VAKT_TEST_FAIL_CODE");
    if (type != nullptr && code != nullptr) CIDServerManager::SetRequestFailure(std::atoi(type), std::atol(code));
    gStopAt = std::getenv("VAKT_TEST_STOP_AT");
    gStopWhen = std::getenv("VAKT_TEST_STOP_WHEN");
    if (gStopAt != nullptr && gStopWhen != nullptr) ipcpause::SetHook(StopHere);
    if (const char* send = std::getenv("VAKT_TEST_LISTENER_SEND_MS")) CzelSocket::SetSendTimeoutMs(std::atoi(send));
    EngineMain(argc, argv);
}
