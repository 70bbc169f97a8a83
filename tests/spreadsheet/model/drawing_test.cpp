// Picture sizes read from the headers of each supported format.
#include "spreadsheet/model/drawing.h"

#include <gtest/gtest.h>

namespace tabulon::spreadsheet::model {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-builds the leading bytes of PNG, JPEG, GIF, BMP and TIFF pictures and checks what
// ReadImageInfo makes of them. The builders are independent: they put width and height where the
// format keeps them, in its own byte order, and return a fresh buffer without pixel data. The
// table at the end pairs these buffers, along with a cut, a textual and an empty one, with the
// expected format, size and horizontal resolution.
Bytes Png(std::uint32_t w, std::uint32_t h) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  b.resize(33, 0);
  return b;
}

Bytes Jpeg(std::uint16_t w, std::uint16_t h) {
  // SOI, a JFIF APP0 at 300 dpi, then a baseline frame header.
  Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0,    16, 'J', 'F',  'I',  'F', 0,  1, 1,
          1,    0x01, 0x2C, 0x01, 0x2C, 0,  0,   0xFF, 0xC0, 0,   17, 8};
  // A JPEG frame header puts the height before the width, high byte first, so 1200 by 300 ends in
  // 01 2C 04 B0.
  b.push_back(static_cast<std::uint8_t>(h >> 8));
  b.push_back(static_cast<std::uint8_t>(h));
  b.push_back(static_cast<std::uint8_t>(w >> 8));
  b.push_back(static_cast<std::uint8_t>(w));
  // The declared frame length of 17 still needs ten bytes after the size; twelve zeros cover them.
  b.resize(b.size() + 12, 0);
  return b;
}

// The size follows the six signature bytes, low byte first: 320 is stored as 40 01.
Bytes Gif(std::uint16_t w, std::uint16_t h) {
  return {'G',
          'I',
          'F',
          '8',
          '9',
          'a',
          static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(h >> 8),
          0,
          0,
          0};
}

Bytes Bmp(std::int32_t w, std::int32_t h) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  // The cast keeps the two's complement bits, so a height of -50 is written as CE FF FF FF and the
  // reader has to take its magnitude.
  put(18, static_cast<std::uint32_t>(w));
  put(22, static_cast<std::uint32_t>(h));
  return b;
}

Bytes Tiff(bool little, std::uint16_t w, std::uint16_t h) {
  Bytes b = little ? Bytes{'I', 'I', 0x2A, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 0x2A, 0, 0, 0, 8};
  auto u16 = [&](std::uint16_t v) {
    if (little) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    }
  };
  u16(2);
  for (auto [tag, value] : {std::pair<std::uint16_t, std::uint16_t>{256, w}, {257, h}}) {
    u16(tag);
    u16(3); // SHORT
    u16(0);
    u16(1); // count 1 (as the low half of a 32-bit count)
    // A SHORT sits in the first two bytes of the four-byte value field in both byte orders, so the
    // padding comes after it.
    u16(value);
    u16(0);
  }
  return b;
}

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

TEST(ImageInfo, ReadsTheSizeFromEachHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat format;
    std::uint32_t width;
    std::uint32_t height;
    double dpi;
  };
  // Cutting the PNG to 12 bytes leaves the signature and the chunk length but no IHDR, so a
  // signature alone must not yield a format. A picture that states no resolution is expected to
  // report 96.
  const Case cases[] = {
      {"png", Png(640, 480), ImageFormat::Png, 640, 480, 96},
      {"jpeg", Jpeg(1200, 300), ImageFormat::Jpeg, 1200, 300, 300},
      {"gif", Gif(320, 200), ImageFormat::Gif, 320, 200, 96},
      {"bmp bottom-up", Bmp(100, 50), ImageFormat::Bmp, 100, 50, 96},
      {"bmp top-down", Bmp(100, -50), ImageFormat::Bmp, 100, 50, 96},
      {"tiff little", Tiff(true, 77, 66), ImageFormat::Tiff, 77, 66, 96},
      {"tiff big", Tiff(false, 77, 66), ImageFormat::Tiff, 77, 66, 96},
      {"cut png", Cut(Png(1, 1), 12), ImageFormat::Unknown, 0, 0, 96},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, ImageFormat::Unknown,
       0, 0, 96},
      {"empty", Bytes{}, ImageFormat::Unknown, 0, 0, 96},
  };
  for (const Case& c : cases) {
    const ImageInfo info = ReadImageInfo(c.bytes);
    EXPECT_EQ(info.Format, c.format) << c.name;
    EXPECT_EQ(info.WidthPixels, c.width) << c.name;
    EXPECT_EQ(info.HeightPixels, c.height) << c.name;
    EXPECT_DOUBLE_EQ(info.DpiX, c.dpi) << c.name;
  }
}

} // namespace
} // namespace tabulon::spreadsheet::model
