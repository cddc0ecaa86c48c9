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

// Walks the runs of pixels once, handing each piece of the expansion to the sinks: literal(offset,
// length) for text copied from pixels, run(byte, count) for a run. "[" and "]" are single bytes in
// UTF-8 and never part of another character, so byte offsets stand in for character positions.
template <class Literal, class Run>
void WalkRuns(const std::string& pixels, size_t open, Literal literal, Run run) {
  if (open == 0) throw PixelTextError("a run has no character before its \"[\"");
  size_t chStart = PreviousCharStart(pixels, open);
  literal(0, chStart);  // the text before the first run's character
  while (open != std::string::npos) {
    const size_t close = pixels.find(']', open);
    if (close == std::string::npos) throw PixelTextError("a run has no \"]\"");
    // Val with the fraction dropped; anything that is not at least 1 writes nothing.
    const double count = std::trunc(Text::Val(pixels.substr(open + 1, close - open - 1)));
    if (count >= 1) {
      if (count > static_cast<double>(kPixelTextCap)) throw PixelTextError("pixel text expands beyond the cap");
      run(FillString(pixels.substr(chStart, open - chStart), 1)[0], static_cast<size_t>(count));
    }
    open = pixels.find('[', close);
    if (open != std::string::npos) {
      // Literal text up to the next run's character; none when "]" itself is that character.
      chStart = PreviousCharStart(pixels, open);
      if (chStart > close + 1) literal(close + 1, chStart - (close + 1));
    } else {
      literal(close + 1, pixels.size() - (close + 1));
    }
  }
}

}  // namespace

void PixelStringExpand(std::string& pixels) {
  const size_t open = pixels.find('[');
  if (open == std::string::npos) return;
  // First the length, so that nothing beyond the cap is ever allocated; then the text itself in
  // one buffer of exactly that size.
  size_t length = 0;
  const auto count = [&length](size_t n) {
    if (n > static_cast<size_t>(kPixelTextCap) - length) throw PixelTextError("pixel text expands beyond the cap");
    length += n;
  };
  WalkRuns(pixels, open, [&](size_t, size_t n) { count(n); }, [&](char, size_t n) { count(n); });
  std::string out;
  out.reserve(length);
  WalkRuns(pixels, open, [&](size_t at, size_t n) { out.append(pixels, at, n); },
           [&](char c, size_t n) { out.append(n, c); });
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
