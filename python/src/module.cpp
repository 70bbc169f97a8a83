// The tabulon Python module: a report filled from Python data, saved in the format its
// file's extension names. Everything a fill does runs with the GIL released, so reports
// filled in Python threads run at once; each Report has its own component and its own
// embedded spreadsheet application.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "datasets.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/data/dataset_file.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/text_format.h"
#include "tabulon/report/query_source.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "tabulon/version.h"

namespace tabulon::python {

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// The failures of each part of a report, raised as the Python classes of the same names.
struct TemplateFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Raised from two places: SetDataset, when a dataset cannot be loaded or built, and RunFill, when
// reading a record throws DataError during the parse.
struct DatasetFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct QueryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct OutputFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Changes the ASCII letters A to Z and leaves other bytes alone, so UTF-8 text stays intact and
// the result does not depend on the locale.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The lowercase extension of a path without its dot; empty for none.
std::string ExtensionOf(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  // The size test covers a name ending in a dot, whose extension is "." alone. So "out.XLSX" gives
  // "xlsx", while "out." and "out" both give an empty text, which SaveFormat reports as a missing
  // extension.
  return ext.size() > 1 ? LowerCase(ext.substr(1)) : std::string();
}

// Turns a lowercase format name into the code SaveAs passes to the workbook. The second argument
// serves the error message alone: it is the caller's path or a phrase naming the output.
int SaveFormat(const std::string& name, const std::string& shown) {
  int code = 0;
  if (!ReportFileFormat(name, code)) {
    throw OutputFailure("cannot write " + shown + ": " +
                        (name.empty() ? std::string("it has no extension")
                                      : "the format " + name + " is not one tabulon writes") +
                        "; tabulon writes xlsx, xlsm, pdf, ods, xls");
  }
  return code;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty())
    return text;
  // The search resumes after the inserted text, not at its start. Replacing "a" with "aa" would
  // otherwise find its own output again and loop without end.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// A custom value as a template shows it: True and False as 1 and 0 (what a %IF tests),
// dates and date-times in the locale's formats, None as an empty text, anything else as
// str() writes it.
std::string ValueText(py::handle value) {
  // The datetime C API pointer is local to this source file and null until imported. The date
  // checks and field macros below go through it, so the import has to come first.
  if (PyDateTimeAPI == nullptr)
    PyDateTime_IMPORT;
  if (value.is_none())
    return std::string();
  // Tested ahead of the general case because str() would give "True" and "False".
  if (PyBool_Check(value.ptr()))
    return value.ptr() == Py_True ? "1" : "0";
  const FormatSettings settings = FormatSettings::FromLocale();
  // A datetime is a subclass of date, so the year, month and day macros fit both. The time fields
  // exist on a datetime alone, which is why a plain date returns before they are read.
  // Microseconds and the time zone are not carried over.
  if (PyDateTime_Check(value.ptr()) || PyDate_Check(value.ptr())) {
    DateTimeParts p;
    p.Year = PyDateTime_GET_YEAR(value.ptr());
    p.Month = PyDateTime_GET_MONTH(value.ptr());
    p.Day = PyDateTime_GET_DAY(value.ptr());
    if (!PyDateTime_Check(value.ptr()))
      return DateToStr(EncodeDateTime(p), settings);
    p.Hour = PyDateTime_DATE_GET_HOUR(value.ptr());
    p.Minute = PyDateTime_DATE_GET_MINUTE(value.ptr());
    p.Second = PyDateTime_DATE_GET_SECOND(value.ptr());
    return DateTimeToStr(EncodeDateTime(p), settings);
  }
  return py::str(value).cast<std::string>();
}

// Returns the name without surrounding blanks, or raises ValueError. RunFill joins name and value
// as "name=value", so a name holding '=' would make it unclear where the value starts.
std::string CheckedName(const std::string& name, const char* what) {
  const std::string trimmed = Trimmed(name);
  if (trimmed.empty() || trimmed.find('=') != std::string::npos)
    throw py::value_error(std::string(what) + " name must be a non-empty text without '=', got '" +
                          name + "'");
  return trimmed;
}

// Holds what a report is made of as plain settings and does the work in RunFill, which builds a
// fresh component from them. Set, SetDataset and SetDb just record their input; Fill runs the
// fill, while Save and ToBytes run it if no filled report is held. Set and SetDataset convert
// Python values at once, under the GIL, because the fill runs without it.
class Report {
public:
  Report(std::string templ, std::string unresolved, bool strict)
      : FTemplate(std::move(templ)), FUnresolved(std::move(unresolved)), FStrict(strict) {
    if (FUnresolved != "keep" && FUnresolved != "remove" && FUnresolved != "error")
      throw py::value_error("unresolved must be 'keep', 'remove' or 'error', got '" + FUnresolved +
                            "'");
  }
  ~Report() {
    // The GIL is released before the mutex is taken. Waiting for the mutex while holding the GIL
    // could deadlock with a thread that owns the mutex and wants the GIL back. Both guards end
    // with this body, the mutex first, so the datasets are destroyed afterwards with the GIL held,
    // as MakeDataset requires.
    py::gil_scoped_release released;
    std::lock_guard lock(FBusy);
    FReport.reset();
    FQueries.reset();
  }

  Report& Set(const std::string& name, py::handle value) {
    const std::string key = CheckedName(name, "a custom value");
    // The text is made here, so later changes to the Python object do not show in the report, and
    // dates take the locale formats in force at this call.
    const std::string text = ValueText(value);
    for (auto& [n, v] : FValues) {
      // A name that matches an earlier one replaces its value and keeps its position, so the list
      // holds one entry for a name.
      if (SameText(n, key)) {
        v = text;
        return *this;
      }
    }
    FValues.emplace_back(key, text);
    return *this;
  }

  Report& SetDataset(const std::string& name, py::handle data,
                     const std::optional<std::vector<std::string>>& columns) {
    // Names are stored in upper case, so "sales" and "Sales" address the same dataset, and the
    // later call replaces the earlier one.
    const std::string key = UpperCase(CheckedName(name, "a dataset"));
    std::shared_ptr<Dataset> dataset;
    std::vector<std::string> warnings;
    try {
      // A str or a path object is a file to load; other values go to MakeDataset as data. The
      // columns argument has effect just for the latter.
      if (py::isinstance<py::str>(data) || py::hasattr(data, "__fspath__")) {
        const std::string path = py::module_::import("os").attr("fspath")(data).cast<std::string>();
        // Loading a file needs no Python objects, so other threads may run meanwhile. The guard is
        // undone as the try block is left, even by an exception, so the code after it holds the
        // GIL again.
        py::gil_scoped_release released;
        dataset = LoadDatasetFile(path, {}, &warnings);
      } else {
        dataset = MakeDataset(data, columns);
      }
    } catch (const tabulon::Error& e) {
      throw DatasetFailure("dataset " + key + ": " + e.what());
    }
    // Assigned even when there are no warnings, which clears those of a file previously set under
    // this name. Since this follows the load, a failed load leaves the earlier dataset and its
    // warnings in place.
    FDatasetWarnings[key] = std::move(warnings);
    for (auto& [n, d] : FDatasets) {
      if (n == key) {
        d = std::move(dataset);
        return *this;
      }
    }
    FDatasets.emplace_back(key, std::move(dataset));
    return *this;
  }

  Report& SetDb(const std::string& source, double timeout, bool allowWrites) {
    if (source.empty())
      throw py::value_error("db names no database");
    // Written as a negated comparison so that NaN is refused too. The upper bound is one day, and
    // it keeps the conversion to milliseconds well inside the integer range: 0.5 becomes 500,
    // 86400 becomes 86400000.
    if (!(timeout >= 0) || timeout > 86400)
      throw py::value_error("timeout must be from 0 to 86400 seconds");
    FDbSource = source;
    FDbOptions.Timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    FDbOptions.AllowWrites = allowWrites;
    return *this;
  }

  // Fills again even if a filled report is held. The returned copy of the warnings is made while
  // the mutex is still locked, and becomes a Python list after the GIL is back.
  std::vector<std::string> Fill() {
    py::gil_scoped_release released;
    std::lock_guard lock(FBusy);
    RunFill();
    return FWarnings;
  }

  void Save(const std::string& path) {
    py::gil_scoped_release released;
    std::lock_guard lock(FBusy);
    // The path and the format are checked before the fill, so a wrong extension fails at once
    // instead of after a long run.
    CheckOutput(path);
    const int format = SaveFormat(ExtensionOf(path), path);
    // A filled report is reused, so several saves cost one fill. Values set after that fill reach
    // the output once Fill runs again, or after Close has dropped the report.
    if (!FReport)
      RunFill();
    SaveAllOrNothing(path, format);
  }

  py::bytes ToBytes(const std::string& format) {
    std::string data;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(FBusy);
      const std::string name = LowerCase(format);
      const int code = SaveFormat(name, "the report as " + format);
      if (!FReport)
        RunFill();
      // The workbook is saved to a temporary file and read back. The file takes the requested
      // extension and is removed on success and on failure alike.
      const std::string file =
          fs::path(FReport->GetTmpFileName()).replace_extension("." + name).string();
      try {
        SaveAs(file, code, "the report");
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        if (!in && !in.eof())
          throw OutputFailure("Cannot read the report back from " + file);
        data = std::move(out).str();
      } catch (...) {
        ::unlink(file.c_str());
        throw;
      }
      ::unlink(file.c_str());
    }
    // Creating a bytes object needs the GIL, so it happens after the block above has ended; the
    // data crosses over in a plain string.
    return py::bytes(data);
  }

  // Drops the filled workbook and the database source but keeps the settings, so a later Save or
  // ToBytes fills anew.
  void Close() {
    py::gil_scoped_release released;
    std::lock_guard lock(FBusy);
    FReport.reset();
    FQueries.reset();
  }

  const std::vector<std::string>& Warnings() const { return FWarnings; }
  const std::string& Template() const { return FTemplate; }

private:
  // Fills the template into a new component, which keeps the filled workbook open for the
  // saves; runs without the GIL.
  void RunFill() {
    // The component goes before the query source because its SQL handler holds a bare pointer to
    // that source.
    FReport.reset();
    FQueries.reset();
    FWarnings.clear();
    for (const auto& [name, warnings] : FDatasetWarnings)
      FWarnings.insert(FWarnings.end(), warnings.begin(), warnings.end());
    // Built in a local variable and moved to FReport at the very end. If a step throws, FReport
    // stays null and the next save starts a new fill rather than saving a half-filled workbook.
    auto report = std::make_unique<TTabulon>();
    report->SetFilename(FTemplate);
    std::vector<std::string> lines;
    for (const auto& [name, value] : FValues)
      lines.push_back(name + "=" + value);
    for (const std::string& line : lines)
      report->CustTagValues().Add(line);
    AddNowValues(*report, lines);
    for (const auto& [name, dataset] : FDatasets) {
      TKdDSItem& item = report->DataSetList().Add();
      item.SetDSName(name);
      // The component gets a bare pointer; ownership stays with FDatasets, which therefore has to
      // outlive it.
      item.SetDataset(dataset.get());
    }
    if (FUnresolved == "remove")
      report->OnTag = [](TTabulon&, std::string& value) { value.clear(); };
    report->OnAlert = [this](TTabulon&, const std::string& message) {
      FWarnings.push_back(message);
    };
    if (!FDbSource.empty())
      AttachDatabase(*report);
    try {
      report->OpenTemplate();
    } catch (const std::exception& e) {
      throw TemplateFailure(e.what());
    }
    TKdFillRules rules;
    rules.GivenValues = lines;
    rules.Unresolved = FUnresolved == "remove"  ? TKdFillRules::TagsLeft::Remove
                       : FUnresolved == "error" ? TKdFillRules::TagsLeft::Error
                                                : TKdFillRules::TagsLeft::Keep;
    rules.Strict = FStrict;
    try {
      FillChecked(
          *report, rules, [this](const std::string& text) { FWarnings.push_back(text); }, FWarnings,
          [&report] {
            // Sorts failures by origin. QueryFailure passes through unchanged: it is a
            // std::exception as well, so the last handler would otherwise turn a database failure
            // into a template one.
            try {
              report->xParse();
            } catch (const QueryFailure&) {
              throw;
            } catch (const DataError& e) {
              throw DatasetFailure(e.what());
            } catch (const std::exception& e) {
              throw TemplateFailure(e.what());
            }
          });
    } catch (const TemplateRuleError& e) {
      throw TemplateFailure(e.what());
    }
    FReport = std::move(report);
  }

  void AttachDatabase(TTabulon& report) {
    try {
      FQueries = OpenQuerySource(FDbSource, FDbOptions);
    } catch (const std::exception& e) {
      throw QueryFailure(e.what());
    }
    // The handler outlives this call, so it captures the pointer by value. The pointer stays good
    // as long as FQueries is reset after the component, the order kept in RunFill, Close and the
    // destructor.
    TKdQuerySource* queries = FQueries.get();
    // Quoted values reach the database as parameters, so no stored value changes what a
    // statement does.
    report.OnNeedSQLParams = [queries](TTabulon& sender, const SqlStatement& sql, Dataset*& result,
                                       bool forExec) {
      // A statement is just executed, while a query hands back the address of a dataset that the
      // query source returned by reference. Errors are rethrown with the block's name, so the user
      // can find it in the template.
      try {
        if (forExec)
          queries->Exec(sql);
        else
          result = &queries->Query(sql);
      } catch (const std::exception& e) {
        std::string block = forExec ? std::string("statement block")
                                    : "query block " + Trimmed(sender.PoolBlockName());
        throw QueryFailure("the " + block + " failed: " + e.what());
      }
    };
  }

  // Needs a filled report in FReport. Error texts may mention the temporary file, so its path is
  // replaced with what the caller asked for.
  void SaveAs(const std::string& file, int format, const std::string& shown) {
    try {
      FReport->WorkBookTmpl->SaveAs(file, format, std::string(), std::string(), false, false,
                                    automation::xlNoChange, automation::xlLocalSessionChanges,
                                    false);
    } catch (const std::exception& e) {
      throw OutputFailure(ReplaceAll(e.what(), file, shown));
    }
  }

  // Saves under a hidden name beside the output and renames it into place when whole, so
  // that a failed save leaves the output as it was.
  void CheckOutput(const std::string& path) const {
    std::error_code ec;
    if (fs::is_directory(path, ec))
      throw OutputFailure("Cannot write " + path + ": it is a folder");
    // Equivalence compares the files themselves, not their spelling, so a relative path or a
    // symbolic link to the template is recognised too. The error code overloads keep a missing
    // file from throwing here.
    if (fs::exists(path, ec) && fs::equivalent(path, FTemplate, ec))
      throw OutputFailure("Cannot write " + path + ": it is the template " + FTemplate + " itself");
  }

  // The partial file lies in the output's own folder because rename cannot cross file systems. For
  // "out/sales.xlsx" in process 42, the first save writes "out/.sales.xlsx.tabulon-42-0.xlsx". On
  // failure that file is removed and the exception goes on.
  void SaveAllOrNothing(const std::string& path, int format) {
    // Shared by the reports of the process and atomic, since they may save at the same time
    // without the GIL; with the process id it keeps partial names apart.
    static std::atomic<unsigned> serial{0};
    const fs::path out(path);
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    const std::string partial =
        (folder / ("." + out.filename().string() + ".tabulon-" + std::to_string(::getpid()) + "-" +
                   std::to_string(serial++) + out.extension().string()))
            .string();
    try {
      SaveAs(partial, format, path);
      if (::rename(partial.c_str(), path.c_str()) != 0)
        throw OutputFailure("Cannot write " + path + ": " + std::strerror(errno));
    } catch (...) {
      ::unlink(partial.c_str());
      throw;
    }
  }

  std::string FTemplate;
  std::string FUnresolved;
  bool FStrict;
  std::vector<std::pair<std::string, std::string>> FValues;
  // In the order first set. RunFill lends these to the component as bare pointers.
  std::vector<std::pair<std::string, std::shared_ptr<Dataset>>> FDatasets;
  std::string FDbSource;
  /// What loading each dataset file noticed, by dataset name; said at every fill.
  std::map<std::string, std::vector<std::string>> FDatasetWarnings;
  TKdQuerySourceOptions FDbOptions;
  // Declared before FReport, since members are destroyed in reverse order and the component's SQL
  // handler points here.
  std::unique_ptr<TKdQuerySource> FQueries;
  // Destroyed before the datasets and the queries it refers to.
  std::unique_ptr<TTabulon> FReport;
  // Rebuilt by RunFill: first the warnings of loaded dataset files, then what the component and
  // the fill checks report.
  std::vector<std::string> FWarnings;
  // One call at a time on one report, since each runs without the GIL.
  std::mutex FBusy;
};

// Accepts what os.fspath accepts, such as a str or a pathlib.Path; for other types Python's own
// TypeError comes through.
std::string PathText(py::handle path) {
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

} // namespace

} // namespace tabulon::python

PYBIND11_MODULE(_tabulon, m) {
  namespace py = pybind11;
  using namespace pybind11::literals;
  using tabulon::python::Report;
  m.doc() = "Tabulon's report engine: fills spreadsheet templates with Python data.";
  m.attr("__version__") = TABULON_VERSION_STRING;

  // The other four classes take this one as their base, so "except Error" in Python catches them
  // too. They are static because the translator below captures nothing and still has to reach
  // them.
  static py::exception<tabulon::Error> error(m, "Error");
  static py::exception<tabulon::python::TemplateFailure> templateError(m, "TemplateError",
                                                                       error.ptr());
  static py::exception<tabulon::python::DatasetFailure> datasetError(m, "DatasetError",
                                                                     error.ptr());
  static py::exception<tabulon::python::QueryFailure> queryError(m, "QueryError", error.ptr());
  static py::exception<tabulon::python::OutputFailure> outputError(m, "OutputError", error.ptr());
  // Handlers are tried in order, so DataError stands before the general tabulon::Error to become a
  // DatasetError. An exception that matches none leaves the lambda, and pybind11 passes it to the
  // translators registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p)
        std::rethrow_exception(p);
    } catch (const tabulon::python::TemplateFailure& e) {
      templateError(e.what());
    } catch (const tabulon::python::DatasetFailure& e) {
      datasetError(e.what());
    } catch (const tabulon::python::QueryFailure& e) {
      queryError(e.what());
    } catch (const tabulon::python::OutputFailure& e) {
      outputError(e.what());
    } catch (const tabulon::DataError& e) {
      datasetError(e.what());
    } catch (const tabulon::Error& e) {
      error(e.what());
    }
  });

  // The setters return the report itself by reference, so calls can be chained in Python;
  // reference_internal keeps the report alive as long as the returned object.
  py::class_<Report>(m, "Report")
      .def(py::init([](py::handle templ, std::string unresolved, bool strict) {
             return std::make_unique<Report>(tabulon::python::PathText(templ),
                                             std::move(unresolved), strict);
           }),
           "template"_a, py::kw_only(), "unresolved"_a = "keep", "strict"_a = false)
      .def("set", &Report::Set, "name"_a, "value"_a, py::return_value_policy::reference_internal)
      .def("dataset", &Report::SetDataset, "name"_a, "data"_a, py::kw_only(),
           "columns"_a = py::none(), py::return_value_policy::reference_internal)
      .def(
          "db",
          [](Report& r, py::handle source, double timeout, bool allowWrites) -> Report& {
            // A str is passed on unchanged as the source, while another object is taken for a path
            // and converted by PathText.
            return r.SetDb(py::isinstance<py::str>(source) ? source.cast<std::string>()
                                                           : tabulon::python::PathText(source),
                           timeout, allowWrites);
          },
          "source"_a, py::kw_only(), "timeout"_a = 60.0, "allow_writes"_a = false,
          py::return_value_policy::reference_internal)
      .def("fill", &Report::Fill)
      .def(
          "save", [](Report& r, py::handle path) { r.Save(tabulon::python::PathText(path)); },
          "path"_a)
      .def("to_bytes", &Report::ToBytes, "format"_a = "xlsx")
      .def("close", &Report::Close)
      .def_property_readonly("warnings", &Report::Warnings)
      .def_property_readonly("template", &Report::Template);
}
