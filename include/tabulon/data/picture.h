// A picture object of the host: image bytes in their own file format, which it can save
// to a file unchanged. Also the reading of an image's format and size from its header.
#pragma once

#include "tabulon/util/export.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace tabulon {

/// The image file formats recognised by their first bytes.
enum class PictureFormat { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

/// What an image header tells: the format, the size in pixels (0 when the header does
/// not give it) and the resolution in dots per inch (96 when it gives none).
struct TABULON_API ImageInfo {
  PictureFormat Format = PictureFormat::Unknown;
  int Width = 0;
  int Height = 0;
  double DpiX = 96;
  double DpiY = 96;
};

/// The format from the first bytes: FF D8 JPEG, "BM" bitmap, "GIF", "II*\0" and
/// "MM\0*" TIFF, the eight-byte PNG signature.
TABULON_API PictureFormat DetectPictureFormat(const std::uint8_t* data, std::size_t size);
/// Format, pixel size and resolution from the image header (PNG IHDR, GIF screen, BMP
/// info header and its pixels per metre, JPEG start-of-frame and JFIF density, TIFF first
/// directory). The format comes from the first bytes alone, so a header cut short gives
/// a known format of size 0.
TABULON_API ImageInfo ReadImageInfo(const std::uint8_t* data, std::size_t size);
/// The usual file extension of a format, with its dot (".png"); empty for Unknown.
TABULON_API const char* PictureFormatExtension(PictureFormat format);

/// An image held as the bytes of its file. Loading checks that the bytes are an image
/// of a known format; on failure the picture keeps what it held.
class TABULON_API Picture {
public:
  Picture() = default;

  /// True when the picture holds no image.
  bool Empty() const { return FData.empty(); }
  PictureFormat Format() const { return FInfo.Format; }
  int Width() const { return FInfo.Width; }
  int Height() const { return FInfo.Height; }
  const std::vector<std::uint8_t>& Data() const { return FData; }

  /// Takes the image from a regular file of at most `maxSize` bytes, whose size is
  /// checked before it is read; raises "Cannot open file 'PATH': REASON", "'PATH' is a
  /// folder, not a picture file" (a pipe, a socket, a device), "'PATH' is N bytes, more
  /// than the limit of M bytes for a picture", "'PATH' is cut short: ..." or "'PATH' is not
  /// a picture of a known format".
  void LoadFromFile(const std::filesystem::path& path, std::uint64_t maxSize = UINT64_MAX);
  /// Takes the image from the rest of a stream.
  void LoadFromStream(std::istream& stream);
  /// Takes the image from bytes; raises "Data is not a picture of a known format".
  void LoadFromBytes(std::vector<std::uint8_t> data);
  /// Drops the image.
  void Clear();

  /// Writes the image to a file in its own format, replacing an existing one; raises
  /// "Cannot save an empty picture" and "Cannot create file 'PATH': REASON".
  void SaveToFile(const std::filesystem::path& path) const;
  /// Writes the image's bytes to a stream.
  void SaveToStream(std::ostream& stream) const;

private:
  std::vector<std::uint8_t> FData;
  ImageInfo FInfo;
};

} // namespace tabulon
