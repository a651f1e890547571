// An environment variable set or unset for one test and put back afterwards.
#pragma once

#include <optional>
#include <string>

namespace pk_test {

// Saves the variable, then sets it to `value` (unsets it when `value` is
// null); the destructor restores the saved value or unsets it again. A guard
// made with the name alone only saves and restores, for a test that changes
// the variable itself. Keep the guard alive past anything that reads the
// variable. Thread safety: none, as for setenv itself.
class EnvVar {
 public:
  explicit EnvVar(const char* name);
  EnvVar(const char* name, const char* value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace pk_test
