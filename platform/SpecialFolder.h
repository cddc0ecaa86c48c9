#pragma once
// The macOS folders the installer uses, laid out under the platform root (PlatformSettings::Root).

#include "FolderItem.h"
#include "PrivateFolder.h"

#include <optional>

namespace SpecialFolder {

FolderItem System();        // <root>/System
FolderItem Applications();  // <root>/Applications
FolderItem Volumes();       // <root>/Volumes
// A private per-user folder (mode 0700, owned by the user, not a link), created on first use. Under
// the root's "tmp" folder when the root is a sandbox, else the user's cache folder's nerethix/tmp
// (see PrivateFolder.h). None when no safe folder can be had.
std::optional<FolderItem> Temporary();
// The same folder held by the descriptor it was checked through, for writes into it.
std::optional<PrivateFolder::Held> TemporaryHeld();
// The private folder of this user's run registrations and installation journals: beside the
// temporary folder under a sandbox root, else "nerethix/runs" in the user's cache folder. It is
// never cleared by the system, so a journal outlives a reboot.
std::optional<PrivateFolder::Held> RunsHeld();
FolderItem Desktop();       // $XDG_DESKTOP_DIR, else $HOME/Desktop
FolderItem UserHome();      // $HOME

}  // namespace SpecialFolder
