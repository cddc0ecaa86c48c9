/*
 * Draws ids of 16 random hexadecimal digits and registers each as a locked "run-<id>" entry in the
 * runs folder. Live keeps the locked descriptor in the returned object, while Ended drops it at
 * once so only the name remains.
 */
#include "OtherRun.h"

#include "RunRegistry.h"

#include <random>

namespace {

std::string FreshId() {
  static std::mt19937_64 random{std::random_device{}()};
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) id += hex[random() % 16];
  return id;
}

Posix::UniqueFd Register(const std::string& id) {
  auto folder = RunRegistry::Folder();
  return folder ? RunRegistry::CreateLocked(folder->Fd(), "run-" + id) : Posix::UniqueFd();
}

}  // namespace

OtherRun OtherRun::Live() {
  OtherRun run{FreshId(), {}};
  run.registration = Register(run.id);
  return run;
}

std::string OtherRun::Ended() {
  const std::string id = FreshId();
  Register(id);  // the descriptor closes here: the lock is free, the name stays
  return id;
}
