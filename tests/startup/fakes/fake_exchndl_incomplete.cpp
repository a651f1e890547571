// A backtrace library without its required entry point
// "ExcHndlSetLogFileNameA" (it has only the optional ones).
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void ExcHndlSetBuildInfoA(const char*) {}
