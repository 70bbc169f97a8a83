// Unsigned 16- and 32-bit numbers read from a byte buffer in either byte order, as the
// headers of picture files hold them (JPEG and PNG big-endian, BMP little-endian, TIFF
// either). Internal to the library: the picture readers of data and of the spreadsheet
// include this one copy as "util/byte_order.h". The caller checks the buffer's length.
#pragma once

#include <cstdint>

namespace tabulon::bytes {

inline std::uint32_t Read16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

inline std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? (Read16(p, true) << 16) | Read16(p + 2, true)
                   : (Read16(p + 2, false) << 16) | Read16(p, false);
}

} // namespace tabulon::bytes
