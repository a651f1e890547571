// The operating-system layer in one include: every public header of src/os.
//
// Thread safety: see each header.
#pragma once

#include "pelikram/os/file_locks.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/os_files.h"
