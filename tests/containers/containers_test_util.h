// Shared helpers of the container tests: a logging element type and output capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pelikram/containers/array.h"

namespace pk::testutil {

// An element type whose hooks log what they are asked to do: "c<v>" for a
// constructed element (values count up from 100), "k<v>" for a copy,
// "d<v>" for a destroyed one.
struct Journal {
  static std::vector<std::string>& log() {
    static std::vector<std::string> entries;
    return entries;
  }
  static int& next() {
    static int value = 100;
    return value;
  }
  static void reset() {
    log().clear();
    next() = 100;
  }
  static void ctor(void* e) {
    *static_cast<int32_t*>(e) = next()++;
    log().push_back("c" + std::to_string(*static_cast<int32_t*>(e)));
  }
  static void copyctor(void* d, const void* s) {
    *static_cast<int32_t*>(d) = *static_cast<const int32_t*>(s);
    log().push_back("k" + std::to_string(*static_cast<int32_t*>(d)));
  }
  static void dtor(void* e) { log().push_back("d" + std::to_string(*static_cast<int32_t*>(e))); }
  static int comp(const void* a, const void* b) {
    int32_t x = *static_cast<const int32_t*>(a);
    int32_t y = *static_cast<const int32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

inline const typetable kJournalType = {4,       PASS_BYVAL, Journal::ctor, Journal::copyctor,
                                       Journal::dtor, nullptr, nullptr,    Journal::comp,
                                       nullptr, nullptr,    nullptr,       "journal"};

// A type with no hooks at all.
inline const typetable kBareType = {4,       PASS_BYVAL, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr,    nullptr, nullptr, nullptr, "bare"};

// Runs `body` with the console (stdout) redirected to stderr, so that a death
// test can match the report line that ends the process.
template <class F>
void with_reports_on_stderr(F body) {
  fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  body();
}

// The console line of a report at a bug level (errBug, errShowBug): the
// "(BUG) " and "ERROR: " prefixes each padded to the next 14-column zone.
inline std::string bug_report(const std::string& msg) {
  std::string line = "(BUG) ";
  line.resize(14, ' ');
  line += "ERROR: ";
  line.resize(28, ' ');
  return line + msg + "\n";
}

// The console line of showbug().
inline std::string showbug_line(const std::string& msg) { return "(BUG) ERROR: " + msg + "\n"; }

template <class F>
std::string captured_output(F body) {
  testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace pk::testutil
