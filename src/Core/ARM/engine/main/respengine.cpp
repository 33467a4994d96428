#include "EngineMain.h"

int main(int argc, char** argv) { EngineMain(argc, argv); }
