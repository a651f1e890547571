// Interception of run-time errors: the end hook that turns a pending abort
// message into one fatal report, and the fallback error handler.
#pragma once

namespace pk {

// Shows `MSG` in the error message box; used before reporting is ready.
void LOWLEVEL_ERROR(const char* MSG);

// Reports a run-time error's text and ends the process (booleans -1/0).
[[noreturn]] void fb_error_hook(const char* MESSAGE, int TERMINATE_SIGNAL, int INTERRUPT_SIGNAL);

// Installs fb_End_hook as the run-time layer's end hook; always succeeds.
int hook_fb_End();
void unhook_fb_End();
void fb_End_hook();

// The fallback handler, for when the end hook cannot be installed. A second
// error while the handler is handling one ends the process with exit code 99.
void SETUP_FB_ERROR_HANDLER();
void REMOVE_FB_ERROR_HANDLER();

}  // namespace pk
