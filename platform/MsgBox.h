#pragma once
// The framework's plain message box, bringing the process to the front, and opening web addresses.

#include <string>

// Shows text in an application-modal message box (Qt objectName "MsgBox") with one "OK" button and
// returns when it is pressed. A quit requested meanwhile is thrown again (see Quit.h).
void MsgBox(const std::string& text);

// Opens a web address (or a document) with the desktop's opener, without waiting. A failure to
// start the opener is ignored, as the framework's ShowURL reports none.
void ShowURL(const std::string& url);

// Brings the application's windows in front of other applications and activates the frontmost
// (the open modal window when there is one). Nothing happens when it has no visible window.
void BringProcessToFront();
