#pragma once
// The message table, the pending error and the Yes/No question of GlobalsNy.

#include <cstdint>
#include <string>

namespace GlobalsNy {

extern int64_t gConflictType;   // 0: nothing pending; 999: the text is gErrorString; else a message id
extern std::string gErrorString;

// The text of a message id; "" for an id not in the table.
std::string MyGetString(int64_t id);
// Shows the pending error, if any, in the shared error box with one "OK" button.
void PoseConflictDialog();
// Asks text as a Yes/No question; True for "Yes".
bool YesNoDlg(const std::string& text);

}  // namespace GlobalsNy
