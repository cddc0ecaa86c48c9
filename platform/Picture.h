#pragma once
// The framework's Picture: a 32-bit RGB image that windows and canvases show as a backdrop.
// Pictures are shared by reference (std::shared_ptr<Picture>); an empty pointer is no picture.

#include <QImage>

#include <cstdint>
#include <memory>

class Picture {
public:
  // A new picture of width x height pixels, every pixel opaque black; none when either side is
  // 0 or less or the memory cannot be had. Depth is always 32.
  static std::shared_ptr<Picture> Create(int64_t width, int64_t height);

  int64_t Width() const { return fImage.width(); }
  int64_t Height() const { return fImage.height(); }

  // Graphics.Pixel: the colour at (x, y) as 0xRRGGBB; x and y must lie inside the picture.
  uint32_t Pixel(int64_t x, int64_t y) const;
  void SetPixel(int64_t x, int64_t y, uint32_t rgb);
  // One row for bulk filling: width x 4 bytes of 0xAARRGGBB words, alpha kept at 0xFF.
  uint32_t* Row(int64_t y);

  // Transparent 1: white pixels are not drawn; 0 (the default): every pixel is drawn.
  int Transparent() const { return fTransparent; }
  void SetTransparent(int mode) { fTransparent = mode; }

  // The image as it is drawn (white made transparent when Transparent is 1).
  QImage ForDrawing() const;

private:
  explicit Picture(QImage image) : fImage(std::move(image)) {}
  QImage fImage;
  int fTransparent = 0;
};
