// Environment variables set for one test.
#include "support/env_var.h"

#include <cstdlib>

#include "support/sys.h"

namespace pk_test {

EnvVar::EnvVar(const char* name) : name_(name) {
  if (const char* old = getenv(name)) saved_ = old;
}

EnvVar::EnvVar(const char* name, const char* value) : EnvVar(name) {
  set_env(name, value);
}

EnvVar::~EnvVar() {
  set_env(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

}  // namespace pk_test
