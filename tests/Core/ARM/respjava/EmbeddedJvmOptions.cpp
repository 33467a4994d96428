// The sanitizer settings of a process that runs a VM.
#include "tests/support/EmbeddedJvm.h"

VAKT_EMBEDDED_JVM_SANITIZER_OPTIONS()
