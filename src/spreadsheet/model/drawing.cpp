// Picture sizes from the headers of PNG, JPEG, GIF, BMP and TIFF files.
#include "spreadsheet/model/drawing.h"

#include <cstdlib>

namespace tabulon::spreadsheet::model {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These four readers check no bounds: the caller must have made sure that the bytes from `at` on
// exist.
std::uint32_t Be16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Relies on IHDR being the first chunk: 8 signature bytes and a 4-byte length put its type at 12,
// the width at 16 and the height at 20. Otherwise the info stays at its defaults.
ImageInfo ReadPng(const Bytes& b) {
  ImageInfo info;
  if (b.size() >= 24 && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R') {
    info.Format = ImageFormat::Png;
    info.WidthPixels = Be32(b, 16);
    info.HeightPixels = Be32(b, 20);
  }
  return info;
}

// Walks the segments from just after the two start bytes until a frame header gives the size. A
// JFIF segment passed on the way supplies the resolution; Format is set only at the frame, so a
// truncated file may return a resolution but no format.
ImageInfo ReadJpeg(const Bytes& b) {
  ImageInfo info;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) {
      return info;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::uint32_t length = Be16(b, at + 2);
    // C4, C8 and CC lie in the frame range but are not frame headers.
    const bool isFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      if (at + 9 > b.size()) {
        return info;
      }
      info.Format = ImageFormat::Jpeg;
      info.HeightPixels = Be16(b, at + 5);
      info.WidthPixels = Be16(b, at + 7);
      return info;
    }
    if (marker == 0xE0 && at + 18 <= b.size() && b[at + 4] == 'J' && b[at + 5] == 'F' &&
        b[at + 6] == 'I' && b[at + 7] == 'F' && b[at + 11] == 1) {
      // JFIF density in dots per inch.
      const std::uint32_t dx = Be16(b, at + 12);
      const std::uint32_t dy = Be16(b, at + 14);
      if (dx > 0 && dy > 0) {
        info.DpiX = dx;
        info.DpiY = dy;
      }
    }
    // The length counts its own two bytes, so less than 2 is malformed; a length of 16 moves on by
    // 18.
    if (length < 2) {
      return info;
    }
    at += 2 + length;
  }
  return info;
}

ImageInfo ReadTiff(const Bytes& b) {
  ImageInfo info;
  const bool little = b[0] == 'I';
  auto u16 = [&](std::size_t at) { return little ? Le16(b, at) : Be16(b, at); };
  auto u32 = [&](std::size_t at) { return little ? Le32(b, at) : Be32(b, at); };
  if (b.size() < 8) {
    return info;
  }
  const std::size_t ifd = u32(4);
  if (ifd + 2 > b.size()) {
    return info;
  }
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    if (e + 12 > b.size()) {
      return info;
    }
    const std::uint32_t tag = u16(e);
    const std::uint32_t type = u16(e + 2);
    // A 16-bit value sits in the first two bytes of the 4-byte field. In a big-endian file 02 80
    // 00 00 is 640, where a 32-bit read would give 41943040.
    const std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 256) {
      info.WidthPixels = value;
    } else if (tag == 257) {
      info.HeightPixels = value;
    }
  }
  // An entry list that ends early returns before this point, so Format is set only after a full
  // scan that found both sizes.
  if (info.WidthPixels > 0 && info.HeightPixels > 0) {
    info.Format = ImageFormat::Tiff;
  }
  return info;
}

} // namespace

// Chooses the reader by the leading bytes; the size checks cover the fixed offsets read here.
// Unrecognised bytes give a default ImageInfo.
ImageInfo ReadImageInfo(const Bytes& b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G' && b[4] == 0x0D &&
      b[5] == 0x0A && b[6] == 0x1A && b[7] == 0x0A) {
    return ReadPng(b);
  }
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8) {
    return ReadJpeg(b);
  }
  if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
    ImageInfo info;
    info.Format = ImageFormat::Gif;
    info.WidthPixels = Le16(b, 6);
    info.HeightPixels = Le16(b, 8);
    return info;
  }
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    ImageInfo info;
    info.Format = ImageFormat::Bmp;
    info.WidthPixels = Le32(b, 18);
    // A negative height marks rows stored top-down: -480 becomes 480.
    info.HeightPixels =
        static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(Le32(b, 22))));
    if (b.size() >= 46) {
      // Pixels per metre in the BITMAPINFOHEADER.
      const std::uint32_t px = Le32(b, 38);
      const std::uint32_t py = Le32(b, 42);
      if (px > 0 && py > 0) {
        // An inch is 0.0254 metres: 3780 pixels per metre gives about 96 dpi.
        info.DpiX = px * 0.0254;
        info.DpiY = py * 0.0254;
      }
    }
    return info;
  }
  if (b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A))) {
    return ReadTiff(b);
  }
  return {};
}

} // namespace tabulon::spreadsheet::model
