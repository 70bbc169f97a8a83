// Converting workbook files with an installed office suite (LibreOffice, run headless), for
// the formats Tabulon does not write itself: PDF, OpenDocument and the 97-2003 format.
// Many files go through one start of the office program, which is what makes a batch of
// conversions fast.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tabulon/util/error.h"
#include "tabulon/util/export.h"

namespace tabulon {

/// A conversion that failed: the office program is missing, timed out or reported an
/// error (its messages are in the text).
class TABULON_API OfficeError : public Error {
public:
  using Error::Error;
};

/// The target formats, by the extension of the files they give.
enum class OfficeFormat { Pdf, Ods, Xls, Xlsx };

/// The format of an extension ("pdf", ".PDF", "ods", "xls", "xlsx"); false for any other.
TABULON_API bool OfficeFormatOf(const std::string& extension, OfficeFormat& format);

/// Converts every file of `inputs` into `outputFolder` (a folder of the caller's own: a
/// file there of an output's name is replaced) with one run of LibreOffice, each output
/// named as its input with the target's extension; answers the outputs in order.
/// The program is `soffice` on PATH, or the one TABULON_SOFFICE names. It runs without a
/// shell, with a profile folder of its own (so runs side by side do not collide), and is
/// killed with everything it started when it takes longer than `timeout`. Raises
/// OfficeError naming what is missing or what the program said, and leaves no output of
/// that run behind.
using OfficeOutputs = std::vector<std::filesystem::path>;
TABULON_API OfficeOutputs ConvertWithOffice(const std::vector<std::filesystem::path>& inputs,
                                            OfficeFormat format,
                                            const std::filesystem::path& outputFolder,
                                            std::chrono::seconds timeout);

/// What one run made of each file: the output, or an empty path where the file was not
/// converted, and what the program said.
struct TABULON_API OfficeRun {
  std::vector<std::filesystem::path> Outputs;
  std::string Messages;
};

/// ConvertWithOffice for a batch: a file that the program could not convert gives an
/// empty path and the others are kept. Raises OfficeError only when the run itself
/// fails (no program, a timeout, an error status), leaving no output of the run.
TABULON_API OfficeRun ConvertEachWithOffice(const std::vector<std::filesystem::path>& inputs,
                                            OfficeFormat format,
                                            const std::filesystem::path& outputFolder,
                                            std::chrono::seconds timeout);

/// The time a conversion may take: TABULON_OFFICE_TIMEOUT (seconds) when set, else 300 s.
TABULON_API std::chrono::seconds DefaultOfficeTimeout();

} // namespace tabulon
