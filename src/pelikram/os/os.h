// The operating-system layer in one include: every public header of src/os.
//
// Thread safety: see each header.
#pragma once

#include "pelikram/os/channel.h"
#include "pelikram/os/console.h"
#include "pelikram/os/crash.h"
#include "pelikram/os/desktop.h"
#include "pelikram/os/drives.h"
#include "pelikram/os/file_locks.h"
#include "pelikram/os/fs.h"
#include "pelikram/os/libload.h"
#include "pelikram/os/memory.h"
#include "pelikram/os/os_files.h"
#include "pelikram/os/process.h"
#include "pelikram/os/shell.h"
#include "pelikram/os/sysinfo.h"
#include "pelikram/os/threads.h"
#include "pelikram/os/time64.h"
