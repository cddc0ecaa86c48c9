#pragma once
// The system clipboard as a text channel between processes. The macOS pasteboard outlives the
// program that wrote it and is read by every process of the user; an X11 selection dies with its
// owner. So the text lives in a per-user pasteboard file, replaced whole (PendingFile), in a private
// folder used through the descriptor it was checked by: under the platform root's "tmp" when the
// root is a sandbox, else in $XDG_RUNTIME_DIR when that is private, else in the user's cache folder
// (PrivateFolder.h), never in the shared /tmp. The helpers pbcopy and pbpaste use this same code and so the same file.

#include <optional>
#include <string>

class Clipboard {
public:
  // The clipboard's text; "" when nothing was ever written or the pasteboard cannot be read.
  std::string Text() const;
  // Replaces the clipboard's text for every process. False when the pasteboard cannot be written.
  bool SetText(const std::string& text);

  // The pasteboard file; none when no private per-user folder can be had.
  static std::optional<std::string> PasteboardPath();
};
