#pragma once
// Bringing the installer in front of other applications.

namespace Security {

// Brings the installer's own process to the front; reports nothing when that is not possible.
void MyProcessToTop();

}  // namespace Security
