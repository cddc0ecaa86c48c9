#include "ViewConstPixels.h"

#include "GlobalsNyMessages.h"
#include "Text.h"
#include "ViewConstText.h"

#include <cmath>
#include <limits>
#include <new>

namespace ViewConst {

namespace {

// Start of the UTF-8 character that ends just before byte offset `end`.
size_t PreviousCharStart(const std::string& s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

void Append(std::string& out, const char* data, size_t n) {
  if (n > static_cast<size_t>(kPixelTextCap) - out.size()) throw PixelTextError("pixel text expands beyond the cap");
  out.append(data, n);
}

}  // namespace

void PixelStringExpand(std::string& pixels) {
  // One pass over the runs. "[" and "]" are single bytes in UTF-8 and never part of another
  // character, so byte offsets stand in for the character positions of the run notation.
  size_t open = pixels.find('[');
  if (open == std::string::npos) return;
  if (open == 0) throw PixelTextError("a run has no character before its \"[\"");

  std::string out;
  size_t chStart = PreviousCharStart(pixels, open);
  Append(out, pixels.data(), chStart);  // the text before the first run's character
  while (open != std::string::npos) {
    const size_t close = pixels.find(']', open);
    if (close == std::string::npos) throw PixelTextError("a run has no \"]\"");
    const std::string ch = pixels.substr(chStart, open - chStart);
    // Val with the fraction dropped; anything that is not at least 1 writes nothing.
    const double count = std::trunc(Text::Val(pixels.substr(open + 1, close - open - 1)));
    if (count >= 1) {
      if (count > static_cast<double>(kPixelTextCap) - static_cast<double>(out.size()))
        throw PixelTextError("pixel text expands beyond the cap");
      Append(out, FillString(ch, static_cast<int64_t>(count)).data(), static_cast<size_t>(count));
    }
    open = pixels.find('[', close);
    if (open != std::string::npos) {
      // Literal text up to the next run's character; none when "]" itself is that character.
      chStart = PreviousCharStart(pixels, open);
      if (chStart > close + 1) Append(out, pixels.data() + close + 1, chStart - (close + 1));
    } else {
      Append(out, pixels.data() + close + 1, pixels.size() - (close + 1));
    }
  }
  pixels = std::move(out);
}

std::shared_ptr<Picture> PixelStringToPicture(int64_t width, int64_t height, const std::string& pixels) {
  if (pixels.empty()) return nullptr;
  std::shared_ptr<Picture> picture;
  try {
    std::string expanded;
    const std::string* digits = &pixels;
    if (pixels.find('[') != std::string::npos) {
      expanded = pixels;
      PixelStringExpand(expanded);
      digits = &expanded;
    }
    // Only a picture whose every pixel the text supplies is built; this also bounds its size by
    // the text's, so no side can ask for more memory than the digits justify.
    const bool sizeOk = width > 0 && height > 0 &&
                        width <= std::numeric_limits<int64_t>::max() / 6 / height &&
                        width * height * 6 <= static_cast<int64_t>(digits->size());
    if (sizeOk) picture = Picture::Create(width, height);
    if (picture) {
      const int64_t rowDigits = width * 6;
      std::string row;
      for (int64_t y = 0; y < height; ++y) {
        MemoryBlockHexToByte(digits->substr(static_cast<size_t>(y * rowDigits), static_cast<size_t>(rowDigits)),
                             row, width * 3);
        for (int64_t x = 0; x < width; ++x) {
          const auto* k = reinterpret_cast<const unsigned char*>(row.data()) + x * 3;
          picture->SetPixel(x, y, (uint32_t{k[0]} << 16) | (uint32_t{k[1]} << 8) | k[2]);
        }
      }
    }
  } catch (const PixelTextError&) {
    picture = nullptr;
  } catch (const std::bad_alloc&) {
    picture = nullptr;
  } catch (const std::length_error&) {
    picture = nullptr;
  }
  if (picture) return picture;
  GlobalsNy::gConflictType = 39;
  GlobalsNy::PoseConflictDialog();
  return nullptr;
}

}  // namespace ViewConst
