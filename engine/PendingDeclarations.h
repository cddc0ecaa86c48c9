#pragma once
// Framework routines whose headers are still being written on other branches. Each declaration
// matches the coming header exactly; when that header arrives, include it here instead.

#include <string>

// One modal message with an "OK" button; returns when it is pressed.
void MsgBox(const std::string& text);
// Ends the application with the code; never returns to the caller.
[[noreturn]] void Quit(int code);
