// Interception of run-time errors: the end hook that turns a pending abort
// message into one fatal report, and the fallback error handler.
//
// Thread safety: install and remove the hooks from the main thread at
// start-up and shutdown; a run-time error on any thread then ends the
// process through them.
#pragma once

namespace pk {

// Shows `MSG` in the error message box; used before reporting is ready.
void LOWLEVEL_ERROR(const char* MSG);

// Reports a run-time error's text and ends the process (booleans -1/0): a
// termination signal through POST_TERMINATE_SIGNAL, an interrupt through
// FATAL_ERROR_SHUTDOWN, anything else as a fatal bug. Never returns.
[[noreturn]] void fb_error_hook(const char* MESSAGE, int TERMINATE_SIGNAL, int INTERRUPT_SIGNAL);

// Installs fb_End_hook as the run-time layer's end hook, remembering the
// one before; answers YES (installing cannot fail). Installing twice keeps
// one hook.
int hook_fb_End();
// Puts the remembered end hook back.
void unhook_fb_End();
// The end hook: a pending abort message becomes one fatal report (exit
// code 1); without one the remembered hook runs and the exit code stays.
void fb_End_hook();

// The fallback handler, for when the end hook cannot be installed. A second
// error while the handler is handling one ends the process with exit code 99.
void SETUP_FB_ERROR_HANDLER();
void REMOVE_FB_ERROR_HANDLER();

}  // namespace pk
