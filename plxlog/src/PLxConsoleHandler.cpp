// Console handler: formatted events on standard output.
#include "plxlog/src/PLxConsoleHandler.h"

#include <cstdio>
#include <cstdlib>

#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxObject.h"

namespace {

// The flag records that the header has been printed and the trailer is still due.
struct ConsoleVars {
    PLxBool open;
};

ConsoleVars* consoleVars(PLxObject* handler) {
    return handler ? static_cast<ConsoleVars*>(handler->vars) : nullptr;
}

// Takes ownership of the text and frees it; null prints nothing. Flushing each time makes an event
// visible at once, even when standard output is buffered.
void printOwned(char* text) {
    if (!text) return;
    plxI18PrintUTF8AsLocal(stdout, text);
    std::fflush(stdout);
    std::free(text);
}

}  // namespace

// Zeroed memory means the handler starts closed.
void* PLxConsoleHandlerFAllocVars(void) { return std::calloc(1, sizeof(ConsoleVars)); }

void PLxConsoleHandlerFFreeVars(void* vars) { std::free(vars); }

void PLxConsoleHandlerFOpen(PLxObject* handler) {
    ConsoleVars* vars = consoleVars(handler);
    if (!vars || vars->open) return;
    printOwned(plxIntlHandlerGetFmtHeader(handler));
    vars->open = 1;
}

// Does nothing unless open, so the trailer appears once per opening. An event processed afterwards
// opens the handler again and prints a new header.
void PLxConsoleHandlerFClose(PLxObject* handler) {
    ConsoleVars* vars = consoleVars(handler);
    if (!vars || !vars->open) return;
    printOwned(plxIntlHandlerGetFmtTrailer(handler));
    vars->open = 0;
}

void PLxConsoleHandlerFProcess(PLxObject* handler, PLxEvent* event) {
    if (!handler || !event || !plxIntlIsObjectEnabled(handler)) return;
    ConsoleVars* vars = consoleVars(handler);
    if (!vars) return;
    // Opens on the first event, so the header comes before any event text without an explicit open
    // call.
    if (!vars->open) PLxConsoleHandlerFOpen(handler);
    printOwned(plxIntlHandlerDoFmt(handler, event));
    PLxBasicObjectFLog(handler, event);
}
