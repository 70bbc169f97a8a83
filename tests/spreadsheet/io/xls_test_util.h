// Helpers of the .xls tests: a golden dump of a workbook read from .xls (the model's
// dump, then the styles, validations, conditional formats and hyperlinks the package
// keeps), and .xls files built in memory for hostile cases: a BIFF8 workbook stream of
// given records in a compound file written by libgsf.
#pragma once

#include <gsf/gsf.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/io/workbook_dump.h"
#include "spreadsheet/io/xlsx_file_data.h"

namespace tabulon::spreadsheet::io::test {

inline std::string XlsDump(model::Workbook& book) {
  std::string out = DumpWorkbook(book);
  for (int s = 0; s < book.SheetCount(); ++s) {
    auto* file = static_cast<SheetPackage*>(book.Sheet(s).FileData().get());
    if (!file) {
      continue;
    }
    for (const char* name : {"conditionalFormatting", "dataValidations", "hyperlinks"}) {
      for (pugi::xml_node node : file->Doc.document_element().children(name)) {
        std::ostringstream xml;
        node.print(xml, "", pugi::format_raw);
        out += "sheet " + book.Sheet(s).Name() + " " + xml.str() + "\n";
      }
    }
  }
  if (auto* file = dynamic_cast<WorkbookPackage*>(book.FileData().get())) {
    for (const char* name : {"numFmts", "fonts", "fills", "borders", "cellXfs", "dxfs"}) {
      std::ostringstream xml;
      file->StylesDoc.document_element().child(name).print(xml, "", pugi::format_raw);
      out += "styles " + xml.str() + "\n";
    }
  }
  if (!book.LoadWarning().empty()) {
    out += "warning " + book.LoadWarning() + "\n";
  }
  return out;
}

inline std::string U16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string U32(unsigned v) {
  return U16(v & 0xFFFF) + U16(v >> 16);
}
inline std::string Rec(unsigned id, const std::string& body) {
  return U16(id) + U16(static_cast<unsigned>(body.size())) + body;
}
inline std::string Bof(unsigned type) {
  return Rec(0x0809, U16(0x0600) + U16(type) + U16(0x0DBB) + U16(0x07CC) + U32(0) + U32(0x0006));
}
inline std::string Eof() {
  return Rec(0x000A, "");
}

/// A workbook stream: the globals' records, one BOUNDSHEET "Sheet1" pointing at the
/// sheet's records, which are wrapped in BOF and EOF.
inline std::string WorkbookStream(const std::string& globals, const std::string& sheet) {
  auto bound = [](unsigned pos) {
    return Rec(0x0085, U32(pos) + U16(0) + std::string("\x06\x00", 2) + "Sheet1");
  };
  std::string head = Bof(0x0005) + globals;
  std::string tail = Eof();
  unsigned pos = static_cast<unsigned>(head.size() + bound(0).size() + tail.size());
  return head + bound(pos) + tail + Bof(0x0010) + sheet + Eof();
}

/// The stream as the "Workbook" stream of a compound file.
inline std::string CompoundFileWith(const std::string& stream, const char* name = "Workbook") {
  gsf_init();
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(memory);
  GsfOutput* child = gsf_outfile_new_child(root, name, FALSE);
  gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
  gsf_output_close(child);
  g_object_unref(child);
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
  std::string out(reinterpret_cast<const char*>(bytes),
                  static_cast<std::size_t>(gsf_output_size(memory)));
  g_object_unref(memory); // closed with the compound file

  return out;
}

} // namespace tabulon::spreadsheet::io::test
