// svcstate <SERVICE_DISPLAY_NAME>: prints the service's state, exits with it.
#include <cstdio>

#include "tools/win/CWin32ServiceEnumerator.h"
#include "tools/core/SvcState.h"

int main(int argc, char** argv)
{
    CWin32ServiceEnumerator manager;
    return RunSvcState(argc, argv, manager, stdout);
}
