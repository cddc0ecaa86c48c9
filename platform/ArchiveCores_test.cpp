/*
 * Checks the reading of cpu.max text and that a process held to two cores by its affinity mask
 * counts two.
 */
#include "ArchiveInternal.h"

#include "Deadline.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

TEST(ArchiveCores, CpuMaxGivesTheQuotaRoundedUp) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"max 100000\n", 0},    {"200000 100000\n", 2}, {"150000 100000\n", 2}, {"50000 100000\n", 1},
      {"800000 100000", 8},   {"", 0},                {"garbage", 0},         {"100000 0\n", 0},
      {"-5 100000\n", 0},     {"12x 100000\n", 0},
  };
  for (const auto& [text, cores] : cases) EXPECT_EQ(Archive::CoresOfCpuMax(text), cores) << text;
}

// A child process started under an affinity mask of two cores counts two, whatever the machine has.
TEST(ArchiveCores, AProcessHeldToTwoCoresCountsTwo) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "this process may run on fewer than two cores";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &two), ++taken;

  // The child reports its count as its exit status; 100, distinct from the expected 2, marks a
  // failed sched_setaffinity.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::sched_setaffinity(0, sizeof two, &two) != 0) ::_exit(100);
    ::_exit(Archive::UsableCores());
  }
  int status = 0;
  ASSERT_TRUE(Deadline::ChildEnds(child, &status, "the child counting its cores"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // Here the quota can only lower the count, so it lies between 2 and the parent's own mask size.
  EXPECT_GE(Archive::UsableCores(), 2);
  EXPECT_LE(Archive::UsableCores(), CPU_COUNT(&mine));
}

}  // namespace
