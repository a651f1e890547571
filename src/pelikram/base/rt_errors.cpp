// Run-time error interception: end hook and fallback handler.
#include "pelikram/base/rt_errors.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/runtime/rt_error.h"

namespace pk {

namespace {
// Ends the process with one report when the run-time layer signals an error or leaves an abort
// message. The end hook and the fallback handler both hand their text to fb_error_hook, which
// chooses the way out; the state here remembers the displaced end hook and whether the handler is
// installed or already running.
RtEndHook g_real_exit_hook = nullptr;  // real_exit_gfxlib2_hook
bool g_already_setup = false;
bool g_reentered = false;

void fallback_handler() {
  if (g_reentered) {
    fflush(nullptr);
    _Exit(99);
  }
  // Stays set, since the report below does not return.
  g_reentered = true;
  RtErrorInfo e = rt_last_error();
  std::string msg = format_FB_error_message(e.err_num, e.line_num, e.mod_name, e.fun_name);
  fb_error_hook(msg.c_str(), (e.err_num == RTERR_SIGINT || e.err_num == RTERR_SIGTERM) ? -1 : 0,
                e.err_num == RTERR_SIGQUIT ? -1 : 0);
}
}  // namespace

void LOWLEVEL_ERROR(const char* MSG) { error_message_box(MSG); }

void fb_error_hook(const char* MESSAGE, int TERMINATE_SIGNAL, int INTERRUPT_SIGNAL) {
  if (TERMINATE_SIGNAL) {
    puts(MESSAGE);
    DEBUGINFO(MESSAGE);
    POST_TERMINATE_SIGNAL();
  }
  if (INTERRUPT_SIGNAL) {
    puts(MESSAGE);
    DEBUG(MESSAGE);
    FATAL_ERROR_SHUTDOWN();
  }
  FATALBUG(MESSAGE);
}

int hook_fb_End() {
  // Remembering fb_End_hook as its own predecessor would make it call itself at the end.
  if (rt_get_end_hook() != fb_End_hook) {
    g_real_exit_hook = rt_get_end_hook();
    rt_set_end_hook(fb_End_hook);
  }
  return -1;
}

void fb_End_hook() {
  RtEndHook real = g_real_exit_hook;
  // Unhooked before reporting, so an end begun by the fatal shutdown does not come back here.
  if (rt_get_end_hook() == fb_End_hook) rt_set_end_hook(real);
  g_real_exit_hook = nullptr;
  if (rt_has_abort_message()) {
    std::string msg = rt_take_abort_message();
    fb_error_hook(msg.c_str(), 0, 0);
  }
  if (real) real();
}

void unhook_fb_End() {
  if (rt_get_end_hook() == fb_End_hook) rt_set_end_hook(g_real_exit_hook);
  g_real_exit_hook = nullptr;
}

void SETUP_FB_ERROR_HANDLER() {
  if (g_already_setup) return;
  g_already_setup = true;
  rt_set_error_handler(fallback_handler);
}

void REMOVE_FB_ERROR_HANDLER() {
  rt_set_error_handler(nullptr);
  g_already_setup = false;
}

}  // namespace pk
