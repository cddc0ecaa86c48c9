#include "Picture.h"

#include <limits>

std::shared_ptr<Picture> Picture::Create(int64_t width, int64_t height) {
  // QImage takes int sides and refuses sizes whose bytes overflow; anything it refuses is no picture.
  if (width <= 0 || height <= 0) return nullptr;
  if (width > std::numeric_limits<int>::max() / 4 || height > std::numeric_limits<int>::max())
    return nullptr;
  // Linux overcommits memory, so a huge picture would only fail later when touched: refuse it here.
  constexpr int64_t kMaxBytes = int64_t{1} << 30;
  if (width * height > kMaxBytes / 4) return nullptr;
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image.isNull()) return nullptr;
  image.fill(0xFF000000u);
  return std::shared_ptr<Picture>(new Picture(std::move(image)));
}

uint32_t Picture::Pixel(int64_t x, int64_t y) const {
  return fImage.pixel(static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFFu;
}

void Picture::SetPixel(int64_t x, int64_t y, uint32_t rgb) {
  fImage.setPixel(static_cast<int>(x), static_cast<int>(y), 0xFF000000u | (rgb & 0xFFFFFFu));
}

uint32_t* Picture::Row(int64_t y) { return reinterpret_cast<uint32_t*>(fImage.scanLine(static_cast<int>(y))); }

QImage Picture::ForDrawing() const {
  if (fTransparent != 1) return fImage;
  QImage copy = fImage;
  for (int y = 0; y < copy.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(copy.scanLine(y));
    for (int x = 0; x < copy.width(); ++x)
      if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu) row[x] = 0;
  }
  return copy;
}
