// The waits with a deadline: each returns once what it waits for is there, and otherwise ends at its
// deadline with one failure that names what it waited for.
#include "Deadline.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The failures call reports, and what it returns.
struct Outcome {
  bool result = false;
  // The message of each result the call reported, in reporting order.
  std::vector<std::string> failures;
};

// Installs gtest's fake reporter for this thread only, so failures the Deadline functions add are
// captured here rather than failing the surrounding test.
Outcome Reported(const std::function<bool()>& call) {
  ::testing::TestPartResultArray reported;
  bool result = false;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
    // The reporter's scope closes before the results are read, so later expectations report to the
    // real test again.
    result = call();
  }
  Outcome out{result, {}};
  for (int i = 0; i < reported.size(); ++i) out.failures.push_back(reported.GetTestPartResult(i).message());
  return out;
}

// One failure, and it says text.
::testing::AssertionResult OneFailureSaying(const Outcome& out, const std::string& text) {
  // A substring match, so the message may carry more text around it; zero failures or several fail
  // the check, and every message is listed.
  if (out.failures.size() == 1 && out.failures[0].find(text) != std::string::npos)
    return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure() << out.failures.size() << " failures:";
  for (const auto& f : out.failures) result << "\n" << f;
  return result;
}

}  // namespace

TEST(Deadline, WaitUntilReturnsOnceTheConditionHoldsAndOtherwiseFailsNamingIt) {
  // Atomic because the setter thread writes it while WaitUntil's condition reads it from this
  // thread.
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    set = true;
  });
  // The flag is set after about 30 ms, far inside the default 60 s deadline, so the wait must
  // succeed with no failure.
  const Outcome came = Reported([&] { return Deadline::WaitUntil([&] { return set.load(); }, "the flag"); });
  setter.join();
  EXPECT_TRUE(came.result);
  EXPECT_TRUE(came.failures.empty());

  const auto begun = std::chrono::steady_clock::now();
  const Outcome never = Reported([] { return Deadline::WaitUntil([] { return false; }, "a flag nobody sets", 50ms); });
  // The 10 s bound shows that the 50 ms deadline ended the wait, not the default one.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_FALSE(never.result);
  // Span renders 50 ms as "50 ms" because 50 is no whole number of seconds.
  EXPECT_TRUE(OneFailureSaying(never, "waited 50 ms for a flag nobody sets"));
}

TEST(Deadline, ChildEndsReapsAChildAndKillsOneThatOutlivesTheDeadline) {
  const pid_t quick = ::fork();
  ASSERT_GE(quick, 0);
  // The child exits at once with code 7, which the reaped status must carry.
  if (quick == 0) ::_exit(7);
  int status = 0;
  const Outcome ended = Reported([&] { return Deadline::ChildEnds(quick, &status, "the quick child"); });
  EXPECT_TRUE(ended.result);
  EXPECT_TRUE(ended.failures.empty());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;

  const pid_t stuck = ::fork();
  ASSERT_GE(stuck, 0);
  // pause() only returns on a signal, so this child outlives the 50 ms deadline and must be
  // killed.
  if (stuck == 0) {
    ::pause();
    ::_exit(0);
  }
  const Outcome killed = Reported([&] { return Deadline::ChildEnds(stuck, &status, "the pausing child", 50ms); });
  EXPECT_FALSE(killed.result);
  EXPECT_TRUE(OneFailureSaying(
      killed, "waited 50 ms for the pausing child (process " + std::to_string(stuck) + ") to end; killed it"));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // -1 from a WNOHANG wait shows that no unreaped child with that pid remains.
  EXPECT_EQ(::waitpid(stuck, nullptr, WNOHANG), -1) << "the killed child is reaped";
}

TEST(Deadline, ReadableOnBytesOrTheEndOfAPipeAndOtherwiseFailsNamingIt) {
  struct Case {
    const char* name;
    // readable is the result Readable must give for each setup.
    bool write, closeWriter, readable;
  } cases[] = {{"a byte written", true, false, true},
               {"the writer gone", false, true, true},
               {"a writer that says nothing", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    if (c.write) {
      ASSERT_EQ(::write(p[1], "x", 1), 1);
    }
    // Closing the only writer makes the read end report end of file, which poll counts as
    // readable.
    if (c.closeWriter) ::close(p[1]);
    const Outcome out = Reported([&] { return Deadline::Readable(p[0], "the word", 50ms); });
    EXPECT_EQ(out.result, c.readable);
    if (c.readable) {
      EXPECT_TRUE(out.failures.empty());
    } else {
      EXPECT_TRUE(OneFailureSaying(out, "waited 50 ms for the word"));
    }
    ::close(p[0]);
    // Only a writer not already closed is closed here.
    if (!c.closeWriter) ::close(p[1]);
  }
}
