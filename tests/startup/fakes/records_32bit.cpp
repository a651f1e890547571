// Compiled for a 32-bit x86 target only (no linking): the records of the
// report-sending crash library must have their classic offsets there.
#include "pelikram/startup/crashrpt_records.h"

static_assert(sizeof(void*) == 4, "compile this for a 32-bit target");
static_assert(offsetof(pk::CR_INSTALL_INFOA, pszAppName) == 4);
static_assert(offsetof(pk::CR_INSTALL_INFOA, pszAppVersion) == 8);
static_assert(offsetof(pk::CR_INSTALL_INFOA, pszEmailTo) == 12);
static_assert(offsetof(pk::CR_INSTALL_INFOA, pszEmailSubject) == 16);
