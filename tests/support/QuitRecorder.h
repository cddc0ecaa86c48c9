#pragma once
// Replaces the application's exit while a test runs: a Quit caught by QuitGuard is recorded instead
// of ending the test program. Restores the real exit and forgets the quit at the end.

#include <optional>

class QuitRecorder {
public:
  QuitRecorder();
  ~QuitRecorder();
  QuitRecorder(const QuitRecorder&) = delete;
  QuitRecorder& operator=(const QuitRecorder&) = delete;

  // The exit code of the first quit, none when nothing quit.
  std::optional<int> Code() const { return fCode; }

private:
  std::optional<int> fCode;
};
