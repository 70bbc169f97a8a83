// Whether the bytes of a picture file hold a whole picture: a file that was cut short
// must not reach the package as a drawing that other readers refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulon/data/picture.h"

namespace tabulon::spreadsheet::app {

/// True when the picture's structure ends inside the bytes: a PNG reaches its IEND chunk
/// through whole chunks after IHDR and IDAT; a JPEG has a frame, a scan and the end
/// marker after it; a GIF reaches its trailer through whole blocks with an image; a
/// bitmap holds its pixel rows; a TIFF holds the strips or tiles of its first image.
/// The pixel data itself is not decoded.
bool IsWholePicture(PictureFormat format, const std::uint8_t* data, std::size_t size);

} // namespace tabulon::spreadsheet::app
