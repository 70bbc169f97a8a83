// The shapes of a worksheet as the model holds them: text boxes and pictures placed in
// points from the sheet's top-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tabulon::spreadsheet::model {

/// The picture formats whose headers the model reads.
enum class ImageFormat { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

/// One shape. Positions and sizes are in points.
struct Shape {
  enum class Kind { TextBox, Picture };
  Kind What = Kind::TextBox;
  /// Unique per sheet, numbered as the application numbers new shapes.
  std::uint32_t Id = 0;
  std::string Name;
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
  /// The text of a text box (UTF-8).
  std::string Text;
  /// The picture's bytes, format and own size in points (pixels at 96 dpi).
  std::vector<std::uint8_t> Image;
  ImageFormat Format = ImageFormat::Unknown;
  double OriginalWidth = 0;
  double OriginalHeight = 0;
  /// False once the shape is deleted, for references that outlive it.
  bool Alive = true;
  /// The file layer's record of the shape's drawing XML, kept opaque to the model.
  std::shared_ptr<void> FileData;
};

/// What the header of a picture file says.
struct ImageInfo {
  ImageFormat Format = ImageFormat::Unknown;
  std::uint32_t WidthPixels = 0;
  std::uint32_t HeightPixels = 0;
  /// Resolution from the header, 96 when it gives none.
  double DpiX = 96;
  double DpiY = 96;
};

/// Reads the format and pixel size from the first bytes of a picture; Format stays
/// Unknown when the bytes are no picture of a known format or are cut short.
ImageInfo ReadImageInfo(const std::vector<std::uint8_t>& bytes);

} // namespace tabulon::spreadsheet::model
