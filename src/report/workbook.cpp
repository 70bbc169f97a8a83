// The spreadsheet instance and the workbook: opening a template copy or a blank workbook,
// showing, printing, saving and closing, the main version and the temporary names.
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "report/private_files.h"
#include "report/scope_guard.h"
#include "report/service_instance.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/automation/factory.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"
#include "tabulon/util/office_convert.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace fs = std::filesystem;

namespace {

bool AnythingAt(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Gives up on a name after this many numbered tries; only a folder flooded with our
// own leftovers gets there.
constexpr int MaxNameTries = 100000;

} // namespace

void TTabulon::OpenTemplate() {
  Reset();
  {
    std::error_code ec;
    const fs::file_status st = fs::status(FFilename, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw Error("Template " + FFilename + " cannot be read: " + ec.message());
    if (!fs::exists(st))
      throw Error("Template " + FFilename + " not found!");
    if (fs::is_directory(st))
      throw Error("Template " + FFilename + " is a folder");
    if (!fs::is_regular_file(st))
      throw Error("Template " + FFilename + " is not a regular file");
  }

  std::string converted;
  std::string folder;
  report::ScopeExit cleanup([this, &converted, &folder]() noexcept {
    if (Excel) {
      try {
        Excel->SetAlertHandler({});
        // The template's limits are not those of the files the run opens later (the
        // workbooks of dataset sheets, which it wrote itself).
        Excel->SetFileLimits(0, 0);
      } catch (...) {
        // an application that has quit hears nothing anyway
      }
    }
    DeleteTmpFile();
    if (!converted.empty())
      DeleteFileThreaded(converted);
    // Gone already when nothing was copied; else it goes with the last copy.
    if (!folder.empty())
      report::RemoveRunFolderIfUnused(folder);
  });
  // Destroyed before the clean-up runs, so that the clean-up may remove the folder.
  report::TRunFolderHold holdRunFolder;

  automation::ApplicationPtr service;
  if (FKeepServiceExcelInstanceInMemory)
    service = report::AcquireServiceInstance(this);
  Excel = automation::CreateOleObject("Excel.Application");

  const std::string base = fs::path(OutputFileBaseName).filename().stem().string();
  folder = report::RunFolder(fs::path(GetTmpFileName()).parent_path().string() + "/");
  const std::string ext = fs::path(FFilename).extension().string();

  // The copy is created exclusively, so a file that is already there, whoever put it
  // there, is never overwritten: its name counts as taken.
  std::string copy = folder + base + ext;
  for (int n = 1, again = 0;; ++n) {
    try {
      if (report::CopyToExclusiveFile(FFilename, copy))
        break;
    } catch (const Error&) {
      // The run folder goes with the last copy of an earlier report, deleted in the
      // background; one that went between its making and this copy is made again.
      std::error_code ec;
      if (fs::exists(folder, ec) || ++again > 3)
        throw;
      folder = report::RunFolder(fs::path(folder).parent_path().parent_path().string() + "/");
      n = 0;
      copy = folder + base + ext;
      continue;
    }
    if (n > MaxNameTries)
      throw Error("No free name for a temporary copy of " + FFilename + " in " + folder);
    copy = folder + base + std::to_string(n) + ext;
  }
  FTmpTemplateCopy = copy;

  // The spreadsheet reads the OpenXML workbooks and the 97-2003 format; an OpenDocument
  // template is turned into a workbook by LibreOffice first, beside its copy.
  if (UpperCase(ext) == ".ODS") {
    try {
      converted =
          ConvertWithOffice({copy}, OfficeFormat::Xlsx, folder, DefaultOfficeTimeout()).front();
    } catch (const OfficeError& e) {
      throw Error("Template " + FFilename +
                  " is an OpenDocument spreadsheet, which is read through LibreOffice: " +
                  e.what() + "; templates of the formats .xlsx, .xlsm, .xltx, .xltm and .xls " +
                  "are read without it");
    }
    DeleteTmpFile();
    FTmpTemplateCopy = converted;
    copy = converted;
    converted.clear();
  }

  // The application's alerts while it opens the template reach the host, naming the
  // template rather than its copy; the handler is dropped when this function ends, so
  // the application never calls into a component that is gone.
  Excel->SetFileLimits(FMaxTemplateSize, FMaxTemplateEntries);
  Excel->SetAlertHandler(
      [this, from = fs::path(copy).filename().string(),
       to = fs::path(FFilename).filename().string()](const std::string& message) {
        if (OnAlert)
          OnAlert(*this, WideStringReplace(message, from, to));
      });
  try {
    WorkBookTmpl = Excel->Workbooks()->Add(copy);
  } catch (const automation::Error& e) {
    // The user knows the template, not its temporary copy: name the template, also
    // before a message that names only the damaged part.
    if (const ErrorFields* fields = e.Fields()) {
      ErrorFields named = *fields;
      named.Path = FFilename;
      // A host raises the package limits with the component's settings.
      for (const auto& [limit, setting] : {std::pair{"MaxTotalSize", "MaxTemplateSize"},
                                           std::pair{"MaxEntrySize", "MaxTemplateSize"},
                                           std::pair{"MaxEntries", "MaxTemplateEntries"}}) {
        if (named.Limit == limit)
          named.Setting = setting;
      }
      throw automation::Error(std::move(named));
    }
    std::string text = e.what();
    text = text.find(copy) != std::string::npos ? WideStringReplace(text, copy, FFilename)
                                                : FFilename + ": " + text;
    throw automation::Error(text);
  }

  if (FTemplateFormatUpgrade && GetExcelMainVer() >= 12) {
    const int format = WorkBookTmpl->FileFormat();
    if (format < automation::xlOpenXMLWorkbook || format > automation::xlOpenXMLAddIn) {
      const std::string stem = fs::path(copy).stem().string();
      std::string target = folder + stem + "up" + ext;
      for (int n = 1; !report::CreateExclusiveFile(target); ++n) {
        if (n > MaxNameTries)
          throw Error("No free name for a converted copy of " + FFilename + " in " + folder);
        target = folder + stem + "up" + std::to_string(n) + ext;
      }
      converted = target;
      WorkBookTmpl->SaveAs(converted, automation::xlOpenXMLWorkbookMacroEnabled, std::string(),
                           std::string(), false, false, automation::xlNoChange,
                           automation::xlLocalSessionChanges, false);
      WorkBookTmpl->Close();
      WorkBookTmpl = Excel->Workbooks()->Add(converted);
    }
  }

  SheetTmpl = WorkBookTmpl->Worksheets()->Item(1);
  SheetTmpl->Activate();
  SheetTmpl->Cells()->Item(1, 1)->Select();
  Excel->SetVisible(false);
  FDocCreated = true;
}

void TTabulon::OpenBlankSheet() {
  Reset();
  automation::ApplicationPtr service;
  if (FKeepServiceExcelInstanceInMemory)
    service = report::AcquireServiceInstance(this);
  Excel = automation::CreateOleObject("Excel.Application");
  WorkBookTmpl = Excel->Workbooks()->Add();
  SheetTmpl = WorkBookTmpl->Worksheets()->Item(1);
  SheetTmpl->Activate();
  SheetTmpl->Cells()->Item(1, 1)->Select();
  Excel->SetVisible(false);
  FDocCreated = true;
}

void TTabulon::ShowExcel() {
  RequireOpenWorkbook("ShowExcel");
  SheetTmpl->Activate();
  SheetTmpl->Cells()->Item(1, 1)->Select();
  Excel->SetVisible(true);
  WorkBookTmpl->Activate();
  Excel->GetApplication()->SetWindowState(automation::xlMaximized);
  Excel->ActiveWindow()->SetWindowState(automation::xlMaximized);
  FExcel_Visible = true;
}

void TTabulon::CloseExcel() noexcept {
  DeleteTmpFile();
  if (IsReallyEmpty(Excel))
    return;
  try {
    // The version is asked before quitting, while the instance still answers; the
    // cached value is final anyway.
    const bool dropReferences = GetExcelMainVer() > 8;
    if (!Excel->Visible()) {
      if (!IsReallyEmpty(WorkBookTmpl)) {
        try {
          WorkBookTmpl->SetSaved(true);
        } catch (...) {
        }
        try {
          WorkBookTmpl->Close(false);
        } catch (...) {
        }
      }
      Excel->Workbooks()->Close();
      Excel->GetApplication()->Quit();
    }
    if (dropReferences) {
      Excel.reset();
      WorkBookTmpl.reset();
      SheetTmpl.reset();
    }
  } catch (...) {
    // Closing never reports a failure.
  }
}

void TTabulon::Reset() {
  CloseExcel();
  WorkBookTmpl.reset();
  SheetTmpl.reset();
  FDocCreated = false;
  FExcel_Visible = false;
  FSplitCol = 0;
  FSplitRow = 0;
}

void TTabulon::SaveDoc(const std::string& FileName) {
  if (!FDocCreated)
    return;
  WorkBookTmpl->SaveAs(FileName, WorkBookTmpl->FileFormat(), std::string(), std::string(), false,
                       false, automation::xlNoChange, automation::xlLocalSessionChanges, false);
}

void TTabulon::Print() {
  xPrint(1, std::string());
}

void TTabulon::xPrint(std::int32_t aCopies, const std::string& aPrinterName) {
  report::ScopeExit reset([this]() noexcept {
    try {
      Reset();
    } catch (...) {
    }
  });
  RequireOpenWorkbook("xPrint");
  if (!Trimmed(aPrinterName).empty()) {
    WorkBookTmpl->PrintOut(std::nullopt, std::nullopt, aCopies, std::nullopt, aPrinterName);
  } else {
    WorkBookTmpl->PrintOut(std::nullopt, std::nullopt, aCopies);
  }
}

void TTabulon::ChangeFileOpenDir(const std::string& Dir) noexcept {
  try {
    if (Utf8Length(Trimmed(Dir)) >= 2 && !IsReallyEmpty(Excel))
      Excel->SetDefaultFilePath(Dir);
  } catch (...) {
  }
}

std::int32_t TTabulon::GetExcelMainVer() {
  if (FExcelMainVer != 0)
    return FExcelMainVer;
  if (IsReallyEmpty(Excel))
    return 0;
  const std::string version = Excel->Version();
  const std::size_t dot = version.find('.');
  const std::string main = dot == std::string::npos ? std::string() : version.substr(0, dot);
  std::int32_t value = -1;
  const char* first = main.data();
  const char* last = main.data() + main.size();
  if (!main.empty() && *first == '+')
    ++first;
  std::int32_t parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed);
  if (ec == std::errc() && end == last && first != last)
    value = parsed;
  FExcelMainVer = value;
  return value;
}

std::string TTabulon::GetTmpFileName() {
  const std::string folder = PrivateTemporaryFolder();
  const std::string ext = GetExcelMainVer() < 12 ? ".xls" : ".xlsx";
  for (;;) {
    const std::uint64_t tick = TickCount();
    std::string name =
        folder + "tabul_" + std::to_string(tick) + std::to_string(RandomNumber()) + ext;
    // The files are not created here: components of other threads that meet on a tick
    // and a number would share one. Sources a test injected answer as they are told.
    if (FTickSource || FRandomSource || report::ClaimTemporaryName(tick, name))
      return name;
  }
}

void TTabulon::DeleteTmpFile() noexcept {
  if (FTmpTemplateCopy.empty())
    return;
  try {
    if (AnythingAt(FTmpTemplateCopy))
      DeleteFileThreaded(FTmpTemplateCopy);
  } catch (...) {
  }
  FTmpTemplateCopy.clear();
}

} // namespace tabulon
