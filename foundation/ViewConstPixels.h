#pragma once
// Pictures from pixel text: six upper-case hexadecimal digits per pixel (RRGGBB), rows from the
// top, shortened by runs: a character followed by "[count]" stands for it written count times.

#include "Picture.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace ViewConst {

// The most bytes an expansion may hold.
constexpr int64_t kPixelTextCap = 50'000'000;

// Pixel text that cannot be expanded: a "[" with no character before it or no "]" after it, or an
// expansion beyond kPixelTextCap.
struct PixelTextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Replaces pixels by its expansion; a text without "[" stays as it is. Throws PixelTextError and
// leaves pixels unchanged when the text cannot be expanded.
void PixelStringExpand(std::string& pixels);

// The picture of width x height pixels; none for "" (nothing shown) and none, after message 39 in
// the error box, when it cannot be built: malformed runs, the cap exceeded, a side of 0 or less,
// fewer than width x height x 6 digits, or no memory for the picture.
std::shared_ptr<Picture> PixelStringToPicture(int64_t width, int64_t height, const std::string& pixels);

}  // namespace ViewConst
