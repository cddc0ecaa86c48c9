#pragma once
// A bundle in a temporary folder from which the Shell runs its commands, for the life of the
// object: Contents/Helpers holds the build's helpers (ditto, drutil, ...) and a "chmod" that records
// each item it is given before running the system's chmod, so tests can see which items were opened
// to all users and in what order.

#include "BundleBuilder.h"
#include "TempFolder.h"

#include <string>
#include <vector>

class HelperBundle {
public:
  HelperBundle();
  HelperBundle(const HelperBundle&) = delete;
  HelperBundle& operator=(const HelperBundle&) = delete;

  std::string HelpersPath() const { return fFolder / "Setup.app/Contents/Helpers"; }
  // The item paths handed to chmod, in order; cleared by ClearChmodCalls.
  std::vector<std::string> ChmodCalls() const;
  void ClearChmodCalls();

private:
  TempFolder fFolder;
  ScopedExecutable fExecutable;
};
