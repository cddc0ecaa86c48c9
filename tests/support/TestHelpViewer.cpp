/*
 * Gives each object a fresh bus domain and record path through the environment, reads the viewer's
 * record file line by line, and polls it for prefixes. The destructor drops the held tick source,
 * waits for started viewers to register, then asks registered ones to quit and waits for their end
 * lines. HoldClockUntilRegistered installs a tick source that rereads the record on every reading.
 */
#include "TestHelpViewer.h"

#include "AppleEvent.h"
#include "TempFolder.h"
#include "Ticks.h"

#include <QDBusConnection>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

#ifndef NX_TEST_HELP_VIEWER
#error "NX_TEST_HELP_VIEWER must name the test help viewer program"
#endif

std::string TestHelpViewer::NewDomain() {
  static std::atomic<int> counter{0};
  // The pid keeps processes apart and the counter keeps objects within one process apart, e.g. pid
  // 4211's second object gets a name ending in "p4211n2".
  return "org.nerethix.test.p" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

TestHelpViewer::TestHelpViewer(const std::string& recordFolder) : fRecord(recordFolder + "/viewer-record.txt") {}

TestHelpViewer::~TestHelpViewer() {
  // The tick source calls WaitFor on this object, so it goes before anything else here.
  fClock.reset();
  // A viewer the test left running goes now, also one that is still coming up.
  auto count = [this](const char* prefix) {
    int n = 0;
    for (const auto& line : Lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  };
  auto waitUntil = [](const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // A start is settled once it has registered or recorded already-running or no-bus; polling every
  // 20 ms stops after 250 tries, about 5 s.
  waitUntil([&] { return count("registered") >= count("started") - count("already-running") - count("no-bus"); });
  // More registrations than ends means a viewer is still up.
  if (count("registered") > count("ended")) {
    AppleEvent quit("Help", "CMDS", "bvlt");
    quit.SetStringParam("----", "BrevaltWindow:Quit");
    quit.Timeout = 2;
    quit.Send();
    waitUntil([&] { return count("ended") >= count("registered"); });
  }
  // A reply delay is set by the test itself; the variables above go back as the members end.
  ::unsetenv("NX_TEST_VIEWER_REPLY_DELAY_MS");
}

std::string TestHelpViewer::ProgramPath() { return NX_TEST_HELP_VIEWER; }

::testing::AssertionResult TestHelpViewer::SessionBus() {
  if (QDBusConnection::sessionBus().isConnected()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no D-Bus session bus: run the tests through scripts/test.sh or `dbus-run-session -- ctest`";
}

void TestHelpViewer::MakeBundle(const std::string& bundlePath) {
  fs::path bundle(bundlePath);
  std::string stem = bundle.filename().string();
  // Drops the four-character extension, e.g. "Name.app" gives "Name".
  if (stem.size() > 4) stem = stem.substr(0, stem.size() - 4);
  fs::path macos = bundle / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::copy_file(ProgramPath(), macos / stem, fs::copy_options::overwrite_existing);
}

std::vector<std::string> TestHelpViewer::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(TempFolder::ReadFile(fRecord));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> TestHelpViewer::Events() const {
  std::vector<std::string> events;
  for (const auto& line : Lines())
    if (line.rfind("event\t", 0) == 0) events.push_back(line);
  return events;
}

bool TestHelpViewer::WaitFor(const std::string& prefix, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const auto& line : Lines())
      if (line.rfind(prefix, 0) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TestHelpViewer::HoldClockUntilRegistered(int64_t ticks) {
  // The deadline is set at the first reading, so the 15 s count from when the clock is first read,
  // not from this call.
  fClock.emplace([this, ticks, now = int64_t{1000}, deadline = std::chrono::steady_clock::time_point{}]() mutable {
    if (deadline == std::chrono::steady_clock::time_point{})
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each reading after registration adds ticks again, e.g. with 120 the clock shows 1000 until
    // registered, then 1120 and 1240 on successive readings.
    if (WaitFor("registered", 0) || std::chrono::steady_clock::now() >= deadline) now += ticks;
    return now;
  });
}
