#pragma once
// Unattended runs of the executable, for tests that start it as a real process: with the platform
// setting NERETHIX_UNATTENDED=1, every top-level window that is shown is reported on standard error
// ("window: <name> | <title>"), and a message box with a single button is reported with its text
// ("message: <text>") and answered with that button, as a user reading it would.

namespace Unattended {

// Installs the reporting and answering on the running QApplication when the setting asks for it.
// True when it did.
bool InstallIfRequested();

}  // namespace Unattended
