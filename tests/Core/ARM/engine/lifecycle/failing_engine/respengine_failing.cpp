// The engine for the tests of its fatal-error path: requests of the type
// VAKT_TEST_FAIL_REQUEST_TYPE make their pass fail with VAKT_TEST_FAIL_CODE.
// Only this test program reads them; the product engine has no such hook.
#include <cstdlib>

#include "CIDServerManager.h"
#include "EngineMain.h"

int main(int argc, char** argv)
{
    const char* type = std::getenv("VAKT_TEST_FAIL_REQUEST_TYPE");
    const char* code = std::getenv("VAKT_TEST_FAIL_CODE");
    if (type != nullptr && code != nullptr) CIDServerManager::SetRequestFailure(std::atoi(type), std::atol(code));
    EngineMain(argc, argv);
}
