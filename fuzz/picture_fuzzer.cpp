// Fuzzes the reading of picture files: the header reader and the structure walk take any
// bytes without reading past them, and a picture taken as whole has a known format and
// a size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "spreadsheet/app/picture_file.h"
#include "tabulon/data/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read beyond them.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const tabulon::ImageInfo info = tabulon::ReadImageInfo(bytes.data(), bytes.size());
  FUZZ_CHECK(info.Width >= 0 && info.Height >= 0 && info.DpiX > 0 && info.DpiY > 0);
  const bool whole =
      tabulon::spreadsheet::app::IsWholePicture(info.Format, bytes.data(), bytes.size());
  FUZZ_CHECK(!whole || info.Format != tabulon::PictureFormat::Unknown);
  return 0;
}
