// What the file layer keeps of a loaded package beside the model: the package itself,
// the DOMs of the small parts it edits, and per sheet the XML around the cells, the
// references of the items the model does not hold, and the cells' file-only details.
//
// Life cycle: LoadXlsx builds a WorkbookPackage, hangs it on the workbook as its file
// data and registers it as the workbook's structure observer; every structural change
// adjusts the references held here; SaveXlsx re-emits the parts from the model and
// these DOMs. The DOMs are the truth for what they hold; the model is the truth for
// cells, names, merges, views, column widths, row heights, shapes and pivot sources.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::io {

/// What a cell carries in the file beyond what the model holds, keyed by its position.
struct CellExtra {
  /// The rich-text runs of a text cell (the inner XML of its <si>/<is>), kept while the
  /// cell still holds the same text.
  std::int32_t RichIndex = -1;
  std::uint32_t RichPoolIndex = 0;
  /// The range of an array formula anchored here ("A1:A3"), kept while it is a formula.
  std::string ArrayRef;
  /// The cell-metadata index (cm) of a formula: the mark of a dynamic array, whose
  /// record lives in the metadata part. 0: none.
  std::uint32_t CellMetadata = 0;
};

/// One DOM part of a package that follows structural changes.
struct DomPart {
  std::string Name;
  std::unique_ptr<pugi::xml_document> Doc;
  bool Dirty = false;
};

/// A drawing anchor read into a model shape: the node in the drawing DOM and the
/// position the model was given, so an unchanged shape is written back untouched.
struct ShapeFileData {
  pugi::xml_node Anchor;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Text;
  std::string Name;
};

/// A pivot table read into the model: its part, its cache definition part.
struct PivotFileData {
  std::string TablePart;
  std::string CachePart;
};

/// Everything the file layer keeps for one worksheet.
struct SheetPackage {
  std::string PartName;
  /// The worksheet XML with <sheetData> replaced by an empty marker element.
  pugi::xml_document Doc;
  /// The qualified name of the sheetData element ("sheetData" or "x:sheetData").
  std::string SheetDataName;
  std::string Prefix; ///< namespace prefix of the main namespace in this part ("", "x:")
  std::map<std::pair<std::int32_t, std::int32_t>, CellExtra> Extras;
  /// Row attributes the model does not hold (outline levels, row styles, ...), by row.
  std::map<std::int32_t, std::vector<std::pair<std::string, std::string>>> RowAttributes;
  /// The drawing of the sheet (pictures, text boxes, charts), when it has one.
  std::unique_ptr<DomPart> Drawing;
  /// The anchors of the drawing that were read into model shapes.
  std::vector<pugi::xml_node> ShapeAnchors;
  /// Comments part of the sheet.
  std::unique_ptr<DomPart> Comments;
  /// The legacy drawing (VML) that places the comments' boxes, as text: the format
  /// tolerates markup that is not well-formed XML, so it is edited, not parsed.
  std::string VmlPart;
  std::string VmlText;
  bool VmlDirty = false;
  /// Tables of the sheet.
  std::vector<DomPart> Tables;
  /// Whether the worksheet XML holds conditional formats or validations (worked out
  /// when first needed; nothing adds them, so a sheet without stays without).
  std::optional<bool> HasRules;
};

/// A chart part and the sheet whose drawing holds it.
struct ChartPart {
  DomPart Part;
  std::string HostSheet;
  /// The sheets its series name (upper case), worked out when first needed, so that a
  /// change of another sheet passes it by; none while not known or not readable.
  std::optional<std::set<std::string>> SheetsNamed;
  bool SheetsUnreadable = false;
};

class WorkbookPackage : public model::WorkbookFileData, public model::StructureObserver {
public:
  Package Pkg;
  std::string MainPart;
  pugi::xml_document WorkbookDoc;
  std::string StylesPart;
  pugi::xml_document StylesDoc;
  bool HasStyles = false;
  /// The number of cellXfs the file had: model styles below it are the file's own.
  std::uint32_t FileXfCount = 0;
  std::vector<std::string> FileXfNumberFormats;
  std::string SharedStringsPart;
  /// Rich entries of the shared strings (and rich inline strings), inner XML.
  std::vector<std::string> RichTexts;
  /// The original shared-string table, kept when parts the model does not hold (macro
  /// and dialog sheets) refer to its entries by position: they stay first, in order.
  std::vector<std::uint32_t> KeptSstPool;
  std::vector<std::int32_t> KeptSstRich;
  std::vector<ChartPart> Charts;
  /// Pivot cache definitions by part name.
  std::map<std::string, DomPart> PivotCaches;
  std::map<std::string, DomPart> PivotTables;
  /// The package was a macro-enabled one.
  bool HasMacros = false;

  void OnStructureChanged(model::Worksheet& sheet, const formula::SheetChange& change) override;
  std::string PortableFormat(std::int32_t fileXf) override;
  std::int32_t FileXfOf(const std::string& portable) override;
  void SheetCopied(model::Worksheet& source, model::Worksheet& copy) override;
  void SheetRemoving(model::Worksheet& sheet) override;
  void SheetReferencesRenamed(const std::string& from, const std::string& to) override;

private:
  /// The <sheet> element of the workbook part that lists a worksheet part.
  pugi::xml_node SheetNodeOf(const std::string& part);
  // What copies of sheets carry over from one to the next: the next number tried for a
  // part name by stem, the elements of the sheets by part, the last sheet id given, the
  // tables copied so far, and the charts of the copy being made.
  std::map<std::string, int> NextPartNumber;
  std::unordered_map<std::string, pugi::xml_node> SheetNodes;
  std::int64_t LastSheetId = 0;
  int TableCopies = 0;
  std::vector<ChartPart> NewCharts;
  // The sheets whose worksheet XML holds rules, in sheet order: a change of one sheet
  // adjusts the rules of the others that name it, and a workbook of many sheets is not
  // walked sheet by sheet per change. Made when first needed and again after a sheet was
  // copied or removed (nothing else adds rules to a sheet).
  std::vector<model::Worksheet*> RuleSheets;
  bool RuleSheetsKnown = false;
  // The file's own records in portable form, made when first asked for; the records
  // below FileXfCount never change.
  std::vector<std::optional<std::string>> PortableXfs;
  std::unordered_map<std::string, std::int32_t> PortableIndex;
  bool PortableIndexBuilt = false;
};

/// The file layer's record of a sheet, created on demand.
SheetPackage* SheetFile(model::Worksheet& sheet);

/// Puts a manual page break above row `row` of the sheet (`manual`), or takes the break
/// there away; false when the sheet has no file record to hold it.
bool SetRowBreak(model::Worksheet& sheet, std::int32_t row, bool manual);

} // namespace tabulon::spreadsheet::io
