// Where the Windows client library finds ICU's data: the base directory in
// the registry value VELM_BASE_DIR_HOME of the service's parameters, with
// "\bin\w32-ix86\data" appended, put into the environment as ICU_DATA.
#ifndef ICU_DATA_WIN32_H
#define ICU_DATA_WIN32_H

#define ICU_REGISTRY_KEY "SOFTWARE\\Kestrana\\Kestrana Quelda Service\\Parameters"
#define ICU_REGISTRY_VALUE "VELM_BASE_DIR_HOME"
#define ICU_DATA_SUBDIRECTORY "\\bin\\w32-ix86\\data"

// Once per process. A missing key or value leaves ICU_DATA unset and is no
// error (0); -3 when the entry cannot be made or put. With lock set the
// codeset mutex is held for the whole call.
int ensure_ICU_DATA_EnvVarSet_WIN32(bool lock);

// Tests: take ICU_DATA out again and forget that it was put.
void resetICUDataForTest_WIN32();

#endif
