// The drawing layer of .xls sheets: the picture store of MSODRAWINGGROUP and, per sheet,
// the shape containers of the MSODRAWING records with the OBJ and TXO records placed
// between them, read into plain shapes (kind, name, text, picture, cell anchor).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/picture.h"

namespace tabulon::spreadsheet::io::biff {

/// One picture of the drawing group's store; Format Unknown for kinds not read
/// (metafiles, PICT).
struct Blip {
  PictureFormat Format = PictureFormat::Unknown;
  std::string Bytes;
};

/// Where a shape sits: cells (0-based) and offsets in 1/1024 of the column's width and
/// 1/256 of the row's height.
struct CellAnchor {
  int Col1 = 0, Dx1 = 0, Row1 = 0, Dy1 = 0;
  int Col2 = 0, Dx2 = 0, Row2 = 0, Dy2 = 0;
};

struct DrawingShape {
  /// The OBJ record's object type (6 text box, 8 picture, 5 chart, 0x19 comment, ...);
  /// -1 when the shape has no OBJ record.
  int ObjType = -1;
  int ObjId = 0;
  std::string Name; ///< from the shape properties, empty when none is given
  std::string Text; ///< the TXO text
  bool HasText = false;
  int BlipIndex = 0; ///< 1-based into the store; 0 for none
  bool HasAnchor = false;
  CellAnchor Anchor;
};

/// The picture store of the MSODRAWINGGROUP record (joined with its CONTINUE records).
/// `where` names the stream and record for errors.
std::vector<Blip> ReadBlipStore(std::string_view group, const std::string& where);

/// Collects one sheet's drawing records in stream order, then reads the shapes.
class SheetDrawing {
public:
  explicit SheetDrawing(std::string where) : FWhere(std::move(where)) {}
  void AddDrawing(std::string_view body, std::size_t recordOffset);
  /// An OBJ record: its first subrecord (ftCmo) gives the type and id.
  void AddObj(std::string_view body);
  /// A TXO record's text (already read from its CONTINUE records).
  void AddText(std::string text);
  bool Empty() const { return FBytes.empty(); }
  /// The shapes in the order of their containers. Raises FileError naming the stream,
  /// the first MSODRAWING record and the drawing record whose length does not fit.
  std::vector<DrawingShape> Shapes() const;

private:
  std::string FWhere;
  std::string FBytes;
  std::size_t FFirstOffset = 0;
  std::vector<std::pair<int, int>> FObjs;
  std::vector<std::string> FTexts;
};

} // namespace tabulon::spreadsheet::io::biff
