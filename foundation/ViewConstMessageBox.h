#pragma once
// The Yes/No question over MessageModal, its size fitting, and the two ways of showing a window
// modally.

#include <cstdint>
#include <string>

class MessageModal;
class Window;

namespace ViewConst {

// Asks message id (999: the text in GlobalsNy::gErrorString; "" becomes "UNKNOWN ERROR. ") in a new
// MessageModal titled "Confirmation" with "Yes" (Return) and "No" (Escape); True for "Yes".
bool YesNoDialog(int64_t id);
// Shrinks or enlarges the window, its label and buttons by the length of text (see the .cpp table).
void MessageModalStartSize(MessageModal& window, const std::string& text);
// Undoes MessageModalStartSize for the same text and puts the buttons back at Left 288, 380, 472.
void MessageModalEndSize(MessageModal& window, const std::string& text);
// Shows window modally, first at Top 40, Left 5 when gPresentTopLeft is set.
void DoShowModal(Window& window);
// Shows window modally where it is.
void ModalScriptShow(Window& window);
// text with every gCR turned into a line feed, through MacRoman and back, cut at the first NUL.
std::string LineEndingEncoding(const std::string& text);

}  // namespace ViewConst
