// Picture objects and image header reading.
#include "tabulon/data/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "tabulon/util/error.h"

#include "util/byte_order.h"

namespace tabulon {
namespace {

using bytes::Read16;
using bytes::Read32;

// Out-of-range sizes become 0 rather than the nearest bound: a PNG width of 0x80000000 reads as 0,
// while 0x7FFFFFFF is kept.
int Clamp(std::int64_t v) {
  return v < 0 || v > 0x7FFFFFFF ? 0 : static_cast<int>(v);
}

// Walks the marker segments from just behind the two-byte start marker up to the first frame
// header, which ends the search. A density is therefore seen only when its segment comes before
// the frame. Malformed or truncated data ends the walk and keeps whatever was read so far.
void ReadJpegInfo(const std::uint8_t* d, std::size_t n, ImageInfo& info) {
  std::size_t i = 2;
  while (i + 1 < n) {
    if (d[i] != 0xFF) {
      return;
    }
    const std::uint8_t marker = d[i + 1];
    if (marker == 0xFF) { // fill byte
      ++i;
      continue;
    }
    // From here on i points at the segment's length field, and the offsets below count from it.
    i += 2;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue; // markers without a length
    }
    if (marker == 0xD9 || i + 2 > n) {
      return;
    }
    const std::uint32_t length = Read16(d + i, true);
    // C4, C8 and CC lie inside the frame range but do not start a frame (C4 holds Huffman tables),
    // so reading sizes from them would give nonsense.
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      // Two length bytes and one precision byte come first, then height before width, so seven
      // bytes must be present.
      if (i + 7 <= n) {
        info.Height = static_cast<int>(Read16(d + i + 3, true));
        info.Width = static_cast<int>(Read16(d + i + 5, true));
      }
      return;
    }
    // A JFIF segment gives the density; only dots per inch (unit 1) set the resolution.
    if (marker == 0xE0 && length >= 14 && i + 14 <= n && std::memcmp(d + i + 2, "JFIF", 4) == 0 &&
        d[i + 9] == 1) {
      const std::uint32_t dx = Read16(d + i + 10, true);
      const std::uint32_t dy = Read16(d + i + 12, true);
      if (dx > 0 && dy > 0) {
        info.DpiX = dx;
        info.DpiY = dy;
      }
    }
    // The length counts its own two bytes, so a smaller value cannot be a real segment.
    if (length < 2) {
      return;
    }
    // With the length field at 4 and a length of 16, the next marker is looked for at 20.
    i += length;
  }
}

void ReadBmpInfo(const std::uint8_t* d, std::size_t n, ImageInfo& info) {
  if (n < 26) {
    return;
  }
  // The info header follows the 14-byte file header, and its first field, its own size, tells
  // which layout comes next.
  const std::uint32_t headerSize = Read32(d + 14, false);
  if (headerSize == 12) { // the old core header holds 16-bit sizes and no resolution
    info.Width = static_cast<int>(Read16(d + 18, false));
    info.Height = static_cast<int>(Read16(d + 20, false));
    return;
  }
  const auto w = static_cast<std::int32_t>(Read32(d + 18, false));
  const auto h = static_cast<std::int32_t>(Read32(d + 22, false));
  // A negative height marks a top-down bitmap.
  info.Width = Clamp(w);
  // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
  // counterpart. -600 gives 600; -2147483648 gives 2147483648, which Clamp turns into 0.
  info.Height = Clamp(h < 0 ? -std::int64_t{h} : h);
  if (headerSize >= 40 && n >= 46) {
    const auto perMetreX = static_cast<std::int32_t>(Read32(d + 38, false));
    const auto perMetreY = static_cast<std::int32_t>(Read32(d + 42, false));
    if (perMetreX > 0 && perMetreY > 0) {
      // Pixels per metre times metres per inch: 3780 gives about 96 dpi.
      info.DpiX = perMetreX * 0.0254;
      info.DpiY = perMetreY * 0.0254;
    }
  }
}

// Reads only the first directory. The byte order is taken from d[0] before the length is checked,
// so call this only on data that DetectPictureFormat has recognised as TIFF.
void ReadTiffSize(const std::uint8_t* d, std::size_t n, ImageInfo& info) {
  const bool big = d[0] == 'M';
  if (n < 8) {
    return;
  }
  const std::uint32_t ifd = Read32(d + 4, big);
  // Comparing first keeps the unsigned subtraction from wrapping.
  if (ifd > n || n - ifd < 2) {
    return;
  }
  const std::uint32_t entries = Read16(d + ifd, big);
  for (std::uint32_t k = 0; k < entries; ++k) {
    // Entries are 12 bytes each after the two-byte count: with the directory at 8, entry 1 starts
    // at 22.
    const std::size_t e = ifd + 2 + std::size_t{k} * 12;
    if (e + 12 > n) {
      return;
    }
    const std::uint32_t tag = Read16(d + e, big);
    const std::uint32_t type = Read16(d + e + 2, big);
    // A 16-bit value fills the first two bytes of the four-byte field. Read as 32 bits in a
    // big-endian file, 800 would come out as 52428800.
    const std::uint32_t value = type == 3 ? Read16(d + e + 8, big) : Read32(d + e + 8, big);
    if (tag == 256) {
      info.Width = Clamp(value);
    } else if (tag == 257) {
      info.Height = Clamp(value);
    }
  }
}

} // namespace

// Judges by the leading signature alone, so a match does not promise a complete header. Each test
// checks n before touching d, and empty data gives Unknown.
PictureFormat DetectPictureFormat(const std::uint8_t* d, std::size_t n) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
    return PictureFormat::Png;
  }
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
    return PictureFormat::Jpeg;
  }
  if (n >= 3 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
    return PictureFormat::Gif;
  }
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
    return PictureFormat::Bmp;
  }
  if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 0x2A && d[3] == 0) ||
                 (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 0x2A))) {
    return PictureFormat::Tiff;
  }
  return PictureFormat::Unknown;
}

// A recognised format with a truncated header still returns that format, with the sizes left at
// their defaults.
ImageInfo ReadImageInfo(const std::uint8_t* d, std::size_t n) {
  ImageInfo info;
  info.Format = DetectPictureFormat(d, n);
  switch (info.Format) {
  case PictureFormat::Png:
    // The 8-byte signature and the chunk's 4-byte length put the chunk type at 12, followed by
    // width at 16 and height at 20.
    if (n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0) {
      info.Width = Clamp(Read32(d + 16, true));
      info.Height = Clamp(Read32(d + 20, true));
    }
    break;
  case PictureFormat::Gif:
    if (n >= 10) {
      info.Width = static_cast<int>(Read16(d + 6, false));
      info.Height = static_cast<int>(Read16(d + 8, false));
    }
    break;
  case PictureFormat::Bmp: ReadBmpInfo(d, n, info); break;
  case PictureFormat::Jpeg: ReadJpegInfo(d, n, info); break;
  case PictureFormat::Tiff: ReadTiffSize(d, n, info); break;
  case PictureFormat::Unknown: break;
  }
  return info;
}

const char* PictureFormatExtension(PictureFormat format) {
  switch (format) {
  case PictureFormat::Png: return ".png";
  case PictureFormat::Jpeg: return ".jpg";
  case PictureFormat::Gif: return ".gif";
  case PictureFormat::Bmp: return ".bmp";
  case PictureFormat::Tiff: return ".tif";
  case PictureFormat::Unknown: break;
  }
  return "";
}

// A file of exactly maxSize bytes is accepted. Any failure throws before the members are assigned,
// so the picture held earlier survives.
void Picture::LoadFromFile(const std::filesystem::path& path, std::uint64_t maxSize) {
  // Opened without blocking, so that a FIFO is refused instead of waited on, and its kind
  // and size taken from the open file before a byte is read: a device never ends.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw DataError("Cannot open file '" + path.string() +
                    "': " + std::generic_category().message(errno));
  }
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw DataError("Cannot open file '" + path.string() +
                    "': " + std::generic_category().message(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    throw DataError("'" + path.string() + "' is " + kind + ", not a picture file");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > maxSize) {
    throw DataError("'" + path.string() + "' is " + std::to_string(size) +
                    " bytes, more than the limit of " + std::to_string(maxSize) +
                    " bytes for a picture");
  }
  // Allocated only after the limit check. The size is fixed here, so bytes appended to the file
  // later are not read.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // read may deliver less than asked for or be interrupted by a signal; both just go round again.
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      throw DataError("Cannot read file '" + path.string() +
                      "': " + std::generic_category().message(errno));
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (got != data.size()) {
    throw DataError("'" + path.string() + "' is cut short: " + std::to_string(got) + " of " +
                    std::to_string(data.size()) + " bytes could be read");
  }
  // LoadFromBytes checks this too, but only here can the message name the file.
  if (DetectPictureFormat(data.data(), data.size()) == PictureFormat::Unknown) {
    throw DataError("'" + path.string() + "' is not a picture of a known format");
  }
  LoadFromBytes(std::move(data));
}

void Picture::LoadFromStream(std::istream& stream) {
  LoadFromBytes(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>()));
}

// The data is examined before either member changes, so a refusal keeps the old picture and FInfo
// always describes FData.
void Picture::LoadFromBytes(std::vector<std::uint8_t> data) {
  const ImageInfo info = ReadImageInfo(data.data(), data.size());
  if (info.Format == PictureFormat::Unknown) {
    throw DataError("Data is not a picture of a known format");
  }
  FData = std::move(data);
  FInfo = info;
}

void Picture::Clear() {
  FData.clear();
  FInfo = ImageInfo{};
}

void Picture::SaveToFile(const std::filesystem::path& path) const {
  // Must come before the open, which would truncate an existing file.
  if (Empty()) {
    throw DataError("Cannot save an empty picture");
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    throw DataError("Cannot create file '" + path.string() +
                    "': " + std::generic_category().message(errno));
  }
  SaveToStream(file);
  // Closing flushes the buffer, so a late write error such as a full disk shows only in the check
  // after it.
  file.close();
  if (!file) {
    throw DataError("Writing file '" + path.string() + "' failed");
  }
}

// Writes the bytes exactly as loaded, without re-encoding. Errors stay in the stream's state for
// the caller to check.
void Picture::SaveToStream(std::ostream& stream) const {
  stream.write(reinterpret_cast<const char*>(FData.data()),
               static_cast<std::streamsize>(FData.size()));
}

} // namespace tabulon
