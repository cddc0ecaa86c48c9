/*
 * Brings the installer's process forward through BringProcessToFront.
 */
#include "Security.h"

#include "MsgBox.h"

namespace Security {

void MyProcessToTop() { BringProcessToFront(); }

}  // namespace Security
