#pragma once
// Drives the stand-in help viewer (tests/support/helpviewer) from a test. The object gives the
// test its own bus names (a fresh NERETHIX_APPLEEVENT_DOMAIN, inherited by what the test starts),
// so tests running in parallel on one session bus never reach each other's viewers, and a record
// file in which the viewer writes what it receives. At the end it asks a viewer still running to
// quit and restores the environment.

#include "ScopedEnv.h"
#include "Ticks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TestHelpViewer {
public:
  // recordFolder: an existing folder (usually a TempFolder) for the record file.
  explicit TestHelpViewer(const std::string& recordFolder);
  ~TestHelpViewer();
  TestHelpViewer(const TestHelpViewer&) = delete;
  TestHelpViewer& operator=(const TestHelpViewer&) = delete;

  // Builds a bundle at bundlePath (".../Name.app") whose Contents/MacOS/Name is the viewer program.
  static void MakeBundle(const std::string& bundlePath);
  // The viewer program itself.
  static std::string ProgramPath();
  // Success when this process reaches a session bus; the failure says how to get one.
  static ::testing::AssertionResult SessionBus();

  const std::string& RecordPath() const { return fRecord; }
  std::vector<std::string> Lines() const;               // what the viewer recorded so far
  std::vector<std::string> Events() const;              // the "event" lines only
  // Waits in real time until a recorded line begins with prefix; False after timeoutMs.
  bool WaitFor(const std::string& prefix, int timeoutMs = 15000) const;

  // Until the object ends, the tick clock stands still until the viewer has registered on the bus
  // (or 15 s have passed) and then jumps by `ticks`: a launch that waits for the viewer to come up
  // neither races it nor waits longer than needed.
  void HoldClockUntilRegistered(int64_t ticks = 120);

private:
  static std::string NewDomain();

  std::string fRecord;
  ScopedEnv fDomain{"NERETHIX_APPLEEVENT_DOMAIN", NewDomain()};
  ScopedEnv fRecordSetting{"NX_TEST_VIEWER_RECORD", fRecord};
  ScopedEnv fLifetime{"NX_TEST_VIEWER_LIFETIME_MS", std::string("30000")};
  std::optional<TickClock::ScopedSource> fClock;
};
