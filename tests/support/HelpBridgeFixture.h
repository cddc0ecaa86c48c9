#pragma once
// Shared fixture of the help-bridge tests: the running program pretends to be Tool.app inside a
// temporary folder, launches can be recorded instead of started, and shown messages are collected.

#include "ExecutableFile.h"
#include "Launcher.h"
#include "TempFolder.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs fn and expects exactly these MsgBox messages, in order, each answered with OK.
void ExpectMessages(const std::vector<std::string>& messages, const std::function<void()>& fn);

class HelpBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ViewConst::BrevaltRuntimeFolderPath = "";
    MakeExecutable(fApp + "/Contents/MacOS/Tool");
    fExecutable.emplace(fApp + "/Contents/MacOS/Tool");
  }
  void TearDown() override {
    fRecorder.reset();
    fExecutable.reset();
    ViewConst::BrevaltRuntimeFolderPath = "";
  }

  void RecordLaunches() {
    fRecorder.emplace([this](const Launcher::LaunchRequest& r) {
      fLaunched.push_back(r.item);
      return true;
    });
  }

  static void MakeExecutable(const std::string& path) {
    TempFolder::WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
  }
  // A bundle Launch can start: Name.app/Contents/MacOS/Name.
  static void MakeBundle(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    MakeExecutable(path + "/Contents/MacOS/" + name.substr(0, name.size() - 4));
  }

  TempFolder fTemp;
  const std::string fAppFolder = fTemp / "Apps/";  // the folder that holds the running bundle
  const std::string fApp = fTemp / "Apps/Tool.app";
  std::vector<std::string> fLaunched;
  std::optional<ExecutableFile::ScopedOverride> fExecutable;
  std::optional<Launcher::ScopedOverride> fRecorder;
};
