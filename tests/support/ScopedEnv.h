#pragma once
// An environment variable set for one scope: the value before comes back when the scope ends.

#include <optional>
#include <string>

// Sets (or with nullopt removes) one environment variable for the object's lifetime.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string fName;
  std::optional<std::string> fOld;
};
