#pragma once
// Folders only this user can enter: the private temporary folder and the pasteboard's folder.
// A name in a folder others can write (/tmp) can be taken first by anyone, so without a platform
// root these folders live in the user's own cache folder, where nobody else can create names.

#include <optional>
#include <string>

namespace PrivateFolder {

// parent/name, made (mode 0700) when missing. Its path when it is a folder of this user's, not a
// link, that nobody else can enter; none otherwise, and then nothing is changed there. parent is
// opened as given: it must be a folder the caller trusts (the user's own or a sandbox).
std::optional<std::string> Ensure(const std::string& parent, const std::string& name);

// True when path is a folder of this user's, not a link, that nobody else can enter.
bool IsPrivate(const std::string& path);

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; made
// (mode 0700) when missing, as the XDG folders are. None when it cannot be had.
std::optional<std::string> UserCacheFolder();

// <cache>/nerethix/name, both checked as Ensure does. None when either cannot be had safely.
std::optional<std::string> InUserCache(const std::string& name);

}  // namespace PrivateFolder
