// The component object: construction with its defaults, destruction, settings with
// behaviour of their own, removal notification and the two system look-ups.
#include "tabulon/report/tabulon.h"

#include <chrono>
#include <random>

#include "report/private_files.h"
#include "report/service_instance.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/error.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon {

namespace {

// Builds, configures and tears down the component, and supplies the checks and system values its
// other operations rely on. The constructor creates the run state and the sheet context that the
// steps share, and the destructor undoes the work in a set order. Clock and random numbers come
// from replaceable sources, with system ones as the default. The text below follows the
// operation's name in the errors of both open checks.
constexpr const char* NotOpenMessage = ": You must open Template first (by calling Parse or by "
                                       "calling OpenTemplate+xParse or OpenBlankSheet)";

} // namespace

// The last three members are initialised through FRun, so the class must declare FRun before them;
// members are built in declaration order, not in the order written here.
TTabulon::TTabulon(Component* AOwner)
    : Component(AOwner), FCustTagValues(std::make_unique<StringList>()),
      FMarks(std::make_unique<TKdMarks>()), FDataSetList(std::make_unique<TKdDatasets>(this)),
      FVersion(TabulonVersionText), FTemporaryPath(GetFolderLocation(CSIDL_LOCAL_APPDATA)),
      FSysCodePage(GetSysCodePage()), FRun(std::make_unique<tmpl::TRunState>()),
      FContext(std::make_unique<tmpl::TSheetContext>()), Temp_pool(FRun->Temp_pool),
      FSplitCol(FRun->FSplitCol), FSplitRow(FRun->FSplitRow) {
  Reset();
}

TTabulon::~TTabulon() {
  DeleteTmpFile();
  // Notification tests this pointer, so once it is reset a late removal notice is ignored.
  FDataSetList.reset();
  FMarks.reset();
  CloseExcel();
  FCustTagValues.reset();
}

void TTabulon::SetCustTagValues(const StringList& value) {
  // Assigns into the existing list, so the pointer SheetContext hands out stays valid; passing the
  // component its own list changes nothing.
  if (&value != FCustTagValues.get())
    *FCustTagValues = value;
}

void TTabulon::SetKeepServiceExcelInstanceInMemory(bool value) {
  FKeepServiceExcelInstanceInMemory = value;
  // Passing this component limits the release to an instance it started itself; one held by
  // another component stays.
  report::ReleaseServiceInstance(this);
}

void TTabulon::SetTemporaryPath(const std::string& value) {
  FTemporaryPath = value;
  // Keeps a trailing separator on the path: "/data/tmp" becomes "/data/tmp/".
  if (FTemporaryPath.empty() || FTemporaryPath.back() != '/')
    FTemporaryPath += '/';
}

void TTabulon::Notification(Component* AComponent, TOperation Operation) {
  Component::Notification(AComponent, Operation);
  if (AComponent == nullptr || !FDataSetList)
    return;
  // The kind of notification is not examined: a dataset that is inserted somewhere
  // else is not expected to come through here with an item still pointing at it.
  for (int i = 0; i < FDataSetList->Count(); ++i) {
    TKdDSItem& item = FDataSetList->GetDsItem(i);
    // The loop does not stop at a match, because several items may point at the same dataset.
    if (item.Dataset() != nullptr && static_cast<Component*>(item.Dataset()) == AComponent) {
      item.SetDataset(nullptr);
    }
  }
}

std::string TTabulon::GetSysDecimalSeparator() {
  return GetLocaleDecimalSeparator();
}

std::uint16_t TTabulon::GetSysCodePage() {
  try {
    const int page = GetSystemCodePage();
    // Only values that fit 16 bits are kept: 1252 and 65001 pass, 70000 gives 0, as does a failed
    // look-up.
    return page > 0 && page <= 0xFFFF ? static_cast<std::uint16_t>(page) : 0;
  } catch (...) {
    return 0;
  }
}

std::uint64_t TTabulon::TickCount() const {
  if (FTickSource)
    return FTickSource();
  // A steady clock has no fixed starting date, so only differences between two readings mean
  // anything.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

unsigned TTabulon::RandomNumber() const {
  // Both branches give 0 to 9999; a source value of 12345 becomes 2345.
  if (FRandomSource)
    return FRandomSource() % 10000u;
  // One engine per thread, seeded on first use, so threads need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 9999)(engine);
}

std::string TTabulon::PrivateTemporaryFolder() const {
  // Without a usable local application-data folder the system's temporary folder serves.
  return report::TemporaryFolderFor(FTemporaryPath, GetFolderLocation(CSIDL_LOCAL_APPDATA),
                                    GetTempDir());
}

void TTabulon::RequireOpenWorkbook(const char* operation) const {
  // Asks for less than RequireOpenSheet: a workbook without a selected template sheet passes.
  if (Excel == nullptr || WorkBookTmpl == nullptr)
    throw Error(std::string(operation) + NotOpenMessage);
}

void TTabulon::RequireOpenSheet(const char* operation) const {
  if (Excel == nullptr || WorkBookTmpl == nullptr || SheetTmpl == nullptr)
    throw Error(std::string(operation) + NotOpenMessage);
}

} // namespace tabulon
