// A backtrace library without its required entry point
// "ExcHndlSetLogFileNameA" (it has only the optional ones).
#include "pelikram/startup/crashrpt_records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

EXPORT void PK_CR_CALL ExcHndlSetBuildInfoA(const char*) {}
