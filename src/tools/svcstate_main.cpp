// svcstate <SERVICE_DISPLAY_NAME>: prints the service's state, exits with it.
#include <cstdio>

#include "CWin32ServiceEnumerator.h"
#include "SvcState.h"

int main(int argc, char** argv)
{
    CWin32ServiceEnumerator manager;
    return RunSvcState(argc, argv, manager, stdout);
}
