// The shapes of a worksheet as the model holds them: text boxes and pictures placed in
// points from the sheet's top-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/formula/formula.h"
#include "tabulon/data/picture.h"

namespace tabulon::spreadsheet::model {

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
  /// How the shape follows the cells under it when cells move.
  formula::Placement Placement = formula::Placement::MoveAndSize;
  /// The text of a text box (UTF-8).
  std::string Text;
  /// The picture's bytes, format and own size in points (pixels at the header's
  /// resolution, 96 dpi when it gives none).
  std::vector<std::uint8_t> Image;
  PictureFormat Format = PictureFormat::Unknown;
  double OriginalWidth = 0;
  double OriginalHeight = 0;
  /// False once the shape is deleted, for references that outlive it.
  bool Alive = true;
  /// The file layer's record of the shape's drawing XML, kept opaque to the model.
  std::shared_ptr<void> FileData;
};

} // namespace tabulon::spreadsheet::model
