// Conversion of workbook files by LibreOffice (soffice --headless --convert-to), for the
// formats the file layer does not write itself: .xls, PDF, OpenDocument. LibreOffice runs
// without a shell, with a profile folder of its own per conversion, under a time limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tabulon::spreadsheet::io {

/// The targets: the extension of the file written and LibreOffice's filter for it.
struct OfficeTarget {
  std::string_view Extension; ///< "xls"
  std::string_view Filter;    ///< "MS Excel 97"
};
inline constexpr OfficeTarget kOfficeXls{"xls", "MS Excel 97"};
inline constexpr OfficeTarget kOfficePdf{"pdf", "calc_pdf_Export"};
inline constexpr OfficeTarget kOfficeOds{"ods", "calc8"};

/// Converts the workbook file `source` into `target` in the given format. The target
/// appears complete or not at all. Raises FileError "<what>: writing .xls needs
/// LibreOffice: install libreoffice-calc-nogui (soffice is not on the PATH)" without
/// soffice, and, when the conversion fails or outlasts `timeout`, an error with
/// LibreOffice's own messages.
void ConvertWithOffice(const std::string& source, const std::string& target,
                       const OfficeTarget& format, const std::string& what,
                       std::chrono::seconds timeout = std::chrono::seconds(180));

/// A new folder with user-only permissions under $TMPDIR (or /tmp) for one conversion;
/// the caller removes it.
std::string MakeScratchFolder(const std::string& what);

/// True when soffice is on the PATH.
bool HaveOffice();

} // namespace tabulon::spreadsheet::io
