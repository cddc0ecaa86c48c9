#pragma once
// The folder that holds the running application bundle.

#include "FolderItem.h"

#include <optional>
#include <string>

namespace ViewConst {

// The folder holding the running bundle, ending in "/": the executable's path cut at its last
// "/Contents" (the executable's own folder when there is none). A translocated folder, while
// gIgnoreTranslocationError is False, brings up the translocation repair instead, which quits the
// application; "" then.
std::string GetApplicationPath();

// The bundle's "Resources" folder for an executable path: the path cut after its first "/Contents"
// (letter case ignored), then "Resources"; no item when the path holds no "/Contents".
std::optional<FolderItem> ResourcesFolderOf(const std::string& executablePath);

// ResourcesFolderOf the running application's executable; no item when the application has none.
std::optional<FolderItem> BundleResourcesFolder();

}  // namespace ViewConst
