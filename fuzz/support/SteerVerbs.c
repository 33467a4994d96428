/* The parser names respmanage's steering verbs; the settings target only
 * parses, so none of them runs (and no control library is linked). */
#include "samples/respmanage/steer.h"

static int NotRun(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return 2;
}

int respmanage_remove(int argc, char** argv) { return NotRun(argc, argv); }
int respmanage_threshold(int argc, char** argv) { return NotRun(argc, argv); }
int respmanage_realtime(int argc, char** argv) { return NotRun(argc, argv); }
int respmanage_stop(int argc, char** argv) { return NotRun(argc, argv); }
