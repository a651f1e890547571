// Environment variables set for one test.
#include "support/env_var.h"

#include <cstdlib>

namespace pk_test {

EnvVar::EnvVar(const char* name) : name_(name) {
  if (const char* old = getenv(name)) saved_ = old;
}

EnvVar::EnvVar(const char* name, const char* value) : EnvVar(name) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

EnvVar::~EnvVar() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace pk_test
