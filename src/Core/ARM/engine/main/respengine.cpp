/*
 * Process entry point that passes the command line unchanged to EngineMain.
 */
#include "engine/lifecycle/EngineMain.h"

int main(int argc, char** argv) { EngineMain(argc, argv); }
