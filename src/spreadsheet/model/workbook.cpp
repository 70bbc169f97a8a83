// Sheets, names and observers of a workbook.
#include "spreadsheet/model/workbook.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tabulon/util/error.h"

namespace tabulon::spreadsheet::model {
// Keeps a workbook's sheets in tab order and holds together what depends on that order. Sheets are
// found by an upper-cased key in an index that FindSheet rebuilds when the sheet count or the
// rename count has moved on, and that IndexAdded extends for one new sheet. Adding, renaming and
// copying check the name before any sheet changes, so a refused name leaves the workbook as it
// was. Copying and removing also renumber the sheet-local names and the active sheet. Structural
// changes are passed on to the registered observers.
std::u32string SheetNameKey(std::string_view text) {
  std::u32string out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    out.push_back(static_cast<char32_t>(u_toupper(c < 0 ? 0xFFFD : c)));
  }
  return out;
}

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one.
std::int32_t CodePointCount(std::string_view text) {
  std::int32_t count = 0;
  for (unsigned char ch : text) {
    count += (ch & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

} // namespace

// Returns the message of the first rule broken, or an empty string when the name passes. The empty
// name is refused first because front and back further down need at least one character.
std::string CheckSheetName(std::string_view name) {
  if (name.empty()) {
    return "A sheet name must not be empty";
  }
  if (CodePointCount(name) > 31) {
    return "Sheet name \"" + std::string(name) + "\" exceeds the limit of 31 characters";
  }
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos) {
    return "Sheet name \"" + std::string(name) + "\" contains one of the characters : \\ / ? * [ ]";
  }
  if (name.front() == '\'' || name.back() == '\'') {
    return "Sheet name \"" + std::string(name) + "\" begins or ends with an apostrophe";
  }
  return {};
}

Workbook::Workbook(std::string name, FormatSettings settings)
    : FName(std::move(name)), FSettings(std::move(settings)) {}

std::optional<int> Workbook::FindSheet(std::string_view name) const {
  const std::u32string wanted = SheetNameKey(name);
  if (FIndexedCount != FSheets.size() || FIndexedRenames != FRenames) {
    FSheetIndex.clear();
    for (int i = SheetCount() - 1; i >= 0; --i) { // the first of equal names wins
      FSheetIndex[FSheets[static_cast<std::size_t>(i)]->NameKey()] =
          FSheets[static_cast<std::size_t>(i)].get();
    }
    FIndexedCount = FSheets.size();
    FIndexedRenames = FRenames;
  }
  auto it = FSheetIndex.find(wanted);
  if (it == FSheetIndex.end()) {
    return std::nullopt;
  }
  // The index gives a sheet, not a position, so its entries stay right when an insertion shifts
  // the tabs; IndexOf supplies the position.
  const int at = IndexOf(*it->second);
  return at >= 0 ? std::optional<int>(at) : std::nullopt;
}

Worksheet& Workbook::AddSheet(std::string name) {
  if (name.empty()) {
    // With three sheets the search starts at Sheet4, and goes on to Sheet5 if that name is taken.
    for (int n = SheetCount() + 1;; ++n) {
      name = "Sheet" + std::to_string(n);
      if (!FindSheet(name)) {
        break;
      }
    }
  }
  if (const std::string problem = CheckSheetName(name); !problem.empty()) {
    throw Error(problem);
  }
  if (FindSheet(name)) {
    throw Error("A sheet named \"" + name + "\" already exists in workbook \"" + FName + "\"");
  }
  FSheets.push_back(std::make_unique<Worksheet>(*this, std::move(name)));
  IndexAdded(*FSheets.back());
  FReferringKnown = false;
  // Touch is not called: an added empty sheet marks the workbook unsaved but leaves the
  // calculation generation, and so the computed values, as they were.
  FSaved = false;
  return *FSheets.back();
}

const std::vector<Worksheet*>& Workbook::SheetsReferringToSheets() const {
  if (!FReferringKnown) {
    FReferring.clear();
    for (const auto& sheet : FSheets) {
      if (sheet->MayReferToSheets()) {
        FReferring.push_back(sheet.get());
      }
    }
    FReferringKnown = true;
  }
  return FReferring;
}

void Workbook::RenameSheet(int index, const std::string& name) {
  if (const std::string problem = CheckSheetName(name); !problem.empty()) {
    throw Error(problem);
  }
  const auto other = FindSheet(name);
  // The sheet may match its own new name, which lets "data" become "Data".
  if (other && *other != index) {
    throw Error("A sheet named \"" + name + "\" already exists in workbook \"" + FName + "\"");
  }
  Sheet(index).SetNameUnchecked(name);
  // Formulas that name the sheet print differently now.
  for (const auto& sheet : FSheets) {
    sheet->ForgetSearchMasks();
  }
  Touch();
}

Worksheet& Workbook::CopySheet(int index, std::string name) {
  Worksheet& source = Sheet(index);
  if (const std::string problem = CheckSheetName(name); !problem.empty()) {
    throw Error(problem);
  }
  if (FindSheet(name)) {
    throw Error("A sheet named \"" + name + "\" already exists in workbook \"" + FName + "\"");
  }
  const auto at = static_cast<std::size_t>(index) + 1;
  FSheets.insert(FSheets.begin() + static_cast<std::ptrdiff_t>(at),
                 std::make_unique<Worksheet>(*this, std::move(name)));
  Worksheet& copy = *FSheets[at];
  IndexAdded(copy);
  FReferringKnown = false;
  copy.CopyFrom(source);
  // Names local to later sheets follow their sheets; those of the source get a copy.
  std::vector<DefinedName> copied;
  // Copies gather in a separate vector, since growing FNames inside this loop would invalidate it.
  // Copying sheet 1 moves a name local to sheet 2 to sheet 3, while one local to sheet 1 stays and
  // gains a twin on sheet 2.
  for (DefinedName& defined : FNames) {
    if (defined.LocalSheet && *defined.LocalSheet > index) {
      ++*defined.LocalSheet;
    }
    if (defined.LocalSheet && *defined.LocalSheet == index) {
      copied.push_back({defined.Name,
                        formula::RenameSheetInText(defined.Formula, source.Name(), copy.Name()),
                        index + 1});
    }
  }
  FNames.insert(FNames.end(), copied.begin(), copied.end());
  if (FActiveSheet > index) {
    ++FActiveSheet;
  }
  if (FFileData) {
    FFileData->SheetCopied(source, copy);
  }
  Touch();
  return copy;
}

void Workbook::RemoveSheet(int index) {
  if (SheetCount() <= 1) {
    throw Error("A workbook must keep at least one sheet (workbook \"" + FName + "\")");
  }
  Worksheet& sheet = Sheet(index);
  if (FFileData) {
    FFileData->SheetRemoving(sheet);
  }
  FNames.erase(std::remove_if(FNames.begin(), FNames.end(),
                              [&](const DefinedName& n) { return n.LocalSheet == index; }),
               FNames.end());
  for (DefinedName& defined : FNames) {
    if (defined.LocalSheet && *defined.LocalSheet > index) {
      --*defined.LocalSheet;
    }
  }
  // Kept, not destroyed: references to the sheet that outlive it find it gone (Index -1).
  sheet.FRemoved = true;
  FRemovedSheets.push_back(std::move(FSheets[static_cast<std::size_t>(index)]));
  FSheets.erase(FSheets.begin() + index);
  ++FRenames; // the index is built again without it
  FReferringKnown = false;
  // With sheets 0 to 2 and sheet 2 active, removing 0 makes 1 active, the same sheet as before.
  // Removing an active sheet 1 leaves 1, now the sheet that followed it.
  if (FActiveSheet >= SheetCount() || FActiveSheet > index) {
    FActiveSheet = std::max(0, FActiveSheet - 1);
  }
  Touch();
}

void Workbook::RenameSheetReferences(const std::string& from, const std::string& to) {
  for (const auto& sheet : FSheets) {
    bool changed = false;
    for (FormulaSlot& slot : sheet->FormulaPool()) {
      if (slot.Formula.IsNull()) {
        continue;
      }
      formula::Formula renamed = formula::RenameSheet(slot.Formula, from, to);
      if (!renamed.SameAs(slot.Formula)) {
        slot.Formula = std::move(renamed);
        slot.TextValid = false;
        // The workbook's generation starts at 1 and only grows, so 0 marks the value as stale.
        slot.Generation = 0;
        changed = true;
      }
    }
    if (changed) {
      sheet->ForgetSearchMasks();
    }
  }
  for (DefinedName& defined : FNames) {
    defined.Formula = formula::RenameSheetInText(defined.Formula, from, to);
  }
  if (FFileData) {
    FFileData->SheetReferencesRenamed(from, to);
  }
  Touch();
}

void Workbook::IndexAdded(Worksheet& sheet) {
  // The index was in step only if it counts one sheet fewer than there are now, which is why the
  // sheet must already be in FSheets. Otherwise nothing is done and the next FindSheet rebuilds
  // it.
  if (FIndexedCount + 1 == FSheets.size() && FIndexedRenames == FRenames) {
    FSheetIndex.emplace(sheet.NameKey(), &sheet);
    FIndexedCount = FSheets.size();
  }
}

int Workbook::IndexOf(const Worksheet& sheet) const {
  // The hint is the position found last time and counts only if this very sheet still stands
  // there; otherwise the scan finds the place and stores it. A removed sheet gives -1.
  const int hint = sheet.FIndexHint;
  if (hint >= 0 && hint < SheetCount() && FSheets[static_cast<std::size_t>(hint)].get() == &sheet) {
    return hint;
  }
  for (int i = 0; i < SheetCount(); ++i) {
    if (FSheets[static_cast<std::size_t>(i)].get() == &sheet) {
      sheet.FIndexHint = i;
      return i;
    }
  }
  return -1;
}

// Registering twice has no effect, so an observer is told once per change.
void Workbook::AddObserver(StructureObserver* observer) {
  if (std::find(FObservers.begin(), FObservers.end(), observer) == FObservers.end()) {
    FObservers.push_back(observer);
  }
}

void Workbook::RemoveObserver(StructureObserver* observer) {
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), observer), FObservers.end());
}

void Workbook::NotifyStructureChanged(Worksheet& sheet, const formula::SheetChange& change) {
  // A copy, so that an observer may unregister itself while being told.
  const std::vector<StructureObserver*> observers = FObservers;
  for (StructureObserver* observer : observers) {
    observer->OnStructureChanged(sheet, change);
  }
}

} // namespace tabulon::spreadsheet::model
