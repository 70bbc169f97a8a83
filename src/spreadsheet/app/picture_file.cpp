// Structure walks of the five picture formats, far enough to know that nothing was cut
// off. Every length read from the file is checked against the bytes before it is used.
#include "spreadsheet/app/picture_file.h"

#include <cstring>
#include <vector>

#include "util/byte_order.h"

namespace tabulon::spreadsheet::app {
namespace {

using bytes::Read16;
using bytes::Read32;

// Walks the chunks from offset 8, just behind the signature, and accepts the file only at an IEND
// chunk that has an IHDR and at least one IDAT before it. CRCs are not verified.
bool WholePng(const std::uint8_t* d, std::size_t n) {
  std::size_t pos = 8;
  bool header = false;
  bool data = false;
  // Twelve bytes are the smallest chunk: four of length, four of type, four of CRC around no data.
  // The condition also keeps the subtraction of 12 below from wrapping.
  while (n - pos >= 12) {
    const std::uint64_t length = Read32(d + pos, true);
    const std::uint8_t* type = d + pos + 4;
    if (length > n - pos - 12) {
      return false;
    }
    if (pos == 8) {
      header = std::memcmp(type, "IHDR", 4) == 0 && length == 13;
      if (!header) {
        return false;
      }
    }
    if (std::memcmp(type, "IDAT", 4) == 0) {
      data = true;
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      return header && data;
    }
    // The length counts the data alone, so a 13-byte IHDR at 8 leads to the next chunk at 8 + 12 +
    // 13 = 33.
    pos += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

// Walks the marker segments behind the two-byte start marker up to the first scan, then searches
// the rest for the end marker. A frame header must have come before the scan.
bool WholeJpeg(const std::uint8_t* d, std::size_t n) {
  std::size_t i = 2;
  bool frame = false;
  while (i + 1 < n) {
    if (d[i] != 0xFF) {
      return false;
    }
    const std::uint8_t marker = d[i + 1];
    // A marker may be preceded by fill bytes of 0xFF; stepping by one pairs the last of them with
    // the marker code.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    i += 2;
    // These markers stand alone, with no length field to read.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || i + 2 > n) {
      return false;
    }
    const std::size_t length = Read16(d + i, true);
    // The length includes its own two bytes, so a value under 2 is malformed and would not even
    // step over the field.
    if (length < 2 || length > n - i) {
      return false;
    }
    // The frame headers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      frame = true;
    }
    i += length;
    if (marker == 0xDA) {
      // Inside entropy-coded data a 0xFF byte is always followed by 0x00 or a restart
      // marker, so the end marker cannot appear there by chance.
      for (std::size_t k = i; k + 1 < n; ++k) {
        if (d[k] == 0xFF && d[k + 1] == 0xD9) {
          return frame;
        }
      }
      return false;
    }
  }
  return false;
}

// Skips a run of GIF data sub-blocks ended by an empty one; false when the run is cut.
bool SkipGifSubBlocks(const std::uint8_t* d, std::size_t n, std::size_t& pos) {
  // Expects pos on a size byte and leaves it behind the empty block. A pos already at or past n
  // gives false, so WholeGif can add header and table sizes without testing each sum.
  for (;;) {
    if (pos >= n) {
      return false;
    }
    const std::size_t size = d[pos++];
    if (size == 0) {
      return true;
    }
    if (size > n - pos) {
      return false;
    }
    pos += size;
  }
}

// Bit 7 tells whether a table is present, and the low three bits its size: flags 0x87 give 3 * (2
// << 7) = 768 bytes, 0x80 gives 6.
std::size_t GifColourTable(std::uint8_t flags) {
  return (flags & 0x80) != 0 ? 3u * (2u << (flags & 7)) : 0;
}

bool WholeGif(const std::uint8_t* d, std::size_t n) {
  if (n < 13) {
    return false;
  }
  std::size_t pos = 13 + GifColourTable(d[10]);
  int images = 0;
  while (pos < n) {
    switch (d[pos]) {
    // The trailer ends the walk; without an image before it the file is refused.
    case 0x3B: return images > 0;
    case 0x21:
      pos += 2;
      if (!SkipGifSubBlocks(d, n, pos)) {
        return false;
      }
      break;
    case 0x2C:
      if (n - pos < 11) {
        return false;
      }
      pos += 10 + GifColourTable(d[pos + 9]) + 1; // descriptor, local table, LZW code size
      if (!SkipGifSubBlocks(d, n, pos)) {
        return false;
      }
      ++images;
      break;
    default: return false;
    }
  }
  return false;
}

// The smallest bitmap has a 14-byte file header and a 12-byte info header, hence the 26.
bool WholeBmp(const std::uint8_t* d, std::size_t n) {
  if (n < 26) {
    return false;
  }
  const std::uint64_t offset = Read32(d + 10, false);
  const std::uint32_t headerSize = Read32(d + 14, false);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint64_t imageSize = 0;
  if (headerSize == 12) {
    width = Read16(d + 18, false);
    height = Read16(d + 20, false);
    bits = Read16(d + 24, false);
  } else {
    if (n < 38 || headerSize < 40) {
      return false;
    }
    const auto h = static_cast<std::int32_t>(Read32(d + 22, false));
    width = Read32(d + 18, false);
    // A negative height means rows stored top-down. Widening before the negation keeps the
    // smallest 32-bit value representable.
    height = h < 0 ? -static_cast<std::int64_t>(h) : h;
    bits = Read16(d + 28, false);
    compression = Read32(d + 30, false);
    imageSize = Read32(d + 34, false);
  }
  std::uint64_t pixels = 0;
  if (compression == 0 || compression == 3 || compression == 6) {
    // Uncompressed rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // * 4 = 12 bytes.
    pixels = (width * bits + 31) / 32 * 4 * height;
  } else {
    // A compressed size can't be derived from the dimensions, so the stated size counts; when it
    // is zero, at least one byte must follow.
    pixels = imageSize > 0 ? imageSize : 1;
  }
  return offset >= 14 + std::uint64_t{headerSize} && offset <= n && pixels <= n - offset;
}

// The values of a SHORT or LONG entry of a TIFF directory, empty when they do not lie
// inside the file.
std::vector<std::uint64_t> TiffValues(const std::uint8_t* d, std::size_t n, std::size_t entry,
                                      bool big) {
  const std::uint32_t type = Read16(d + entry + 2, big);
  const std::uint64_t count = Read32(d + entry + 4, big);
  const std::uint64_t width = type == 3 ? 2 : type == 4 ? 4 : 0;
  // Limiting the count to the file size also bounds the memory reserved below.
  if (width == 0 || count == 0 || count > n) {
    return {};
  }
  std::uint64_t at = entry + 8;
  // Values of up to four bytes sit in the entry itself: two SHORTs do, three need 6 bytes and are
  // reached through an offset.
  if (count * width > 4) {
    at = Read32(d + entry + 8, big);
    if (at > n || count * width > n - at) {
      return {};
    }
  }
  std::vector<std::uint64_t> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint8_t* p = d + at + k * width;
    values.push_back(width == 2 ? Read16(p, big) : Read32(p, big));
  }
  return values;
}

bool WholeTiff(const std::uint8_t* d, std::size_t n) {
  if (n < 8) {
    return false;
  }
  const bool big = d[0] == 'M';
  const std::uint64_t ifd = Read32(d + 4, big);
  if (ifd < 8 || ifd > n || n - ifd < 2) {
    return false;
  }
  const std::uint64_t entries = Read16(d + ifd, big);
  // With the whole directory inside the file, each 12-byte entry can be read without a further
  // test.
  if (entries * 12 > n - ifd - 2) {
    return false;
  }
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> counts;
  for (std::uint64_t k = 0; k < entries; ++k) {
    const std::size_t e = static_cast<std::size_t>(ifd + 2 + k * 12);
    const std::uint32_t tag = Read16(d + e, big);
    // Tags 273 and 324 are the offsets of strips and tiles, 279 and 325 their byte counts; the two
    // lists are paired by position below.
    if (tag == 273 || tag == 324) {
      offsets = TiffValues(d, n, e, big);
    } else if (tag == 279 || tag == 325) {
      counts = TiffValues(d, n, e, big);
    }
  }
  if (offsets.empty() || offsets.size() != counts.size()) {
    return false;
  }
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (offsets[k] > n || counts[k] > n - offsets[k]) {
      return false;
    }
  }
  return true;
}

} // namespace

bool IsWholePicture(PictureFormat format, const std::uint8_t* data, std::size_t size) {
  switch (format) {
  case PictureFormat::Png: return WholePng(data, size);
  case PictureFormat::Jpeg: return WholeJpeg(data, size);
  case PictureFormat::Gif: return WholeGif(data, size);
  case PictureFormat::Bmp: return WholeBmp(data, size);
  case PictureFormat::Tiff: return WholeTiff(data, size);
  case PictureFormat::Unknown: break;
  }
  return false;
}

} // namespace tabulon::spreadsheet::app
