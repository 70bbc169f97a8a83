// The component's settings, defaults, auxiliary types and removal notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <cstdlib>
#include <memory>
#include <string>

#include "report_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

using testing::ScopedEnv;

TEST(TabulonSettings, NewComponentHasTheDefaults) {
  ScopedEnv data("XDG_DATA_HOME", "/home/someone/.local/share");
  TTabulon t;
  EXPECT_EQ(t.Steps().Bits(), 127);
  EXPECT_EQ(t.Steps(), TKdSteps::All());
  EXPECT_EQ(t.MaxSheets(), 8);
  EXPECT_EQ(t.TableCodePage(), 65535);
  EXPECT_EQ(t.ShowNullAs(), nsEmptyString);
  EXPECT_EQ(t.Marks().Prefix, "<#");
  EXPECT_EQ(t.Marks().Postfix, ">");
  EXPECT_EQ(t.OutputFileBaseName, "WorkBook.xls");
  EXPECT_EQ(t.TemporaryPath(), "/home/someone/.local/share");
  EXPECT_EQ(t.Version(), "Tabulon 2.1 (https://tabulon.dev)");
  EXPECT_EQ(t.TableDefaultFontName(), "Arial");
  EXPECT_TRUE(t.Filename().empty());
  EXPECT_FALSE(t.SavePrompt());
  EXPECT_TRUE(t.Aggregation());
  EXPECT_FALSE(t.RunMacro());
  EXPECT_FALSE(t.KeepRowHeights());
  EXPECT_FALSE(t.TemplateFormatUpgrade());
  EXPECT_TRUE(t.KeepServiceExcelInstanceInMemory());
  EXPECT_FALSE(t.Excel_Visible());
  EXPECT_EQ(t.CustTagValues().Count(), 0);
  EXPECT_EQ(t.DataSetList().Count(), 0);
  EXPECT_EQ(t.DataSetList().Owner(), &t);
  EXPECT_TRUE(TTabulon::IsReallyEmpty(t.Excel));
  EXPECT_TRUE(TTabulon::IsReallyEmpty(t.WorkBookTmpl));
  EXPECT_TRUE(TTabulon::IsReallyEmpty(t.SheetTmpl));
  EXPECT_EQ(t.GetExcelMainVer(), 0);
}

TEST(TabulonSettings, DefaultTemporaryPathComesFromTheLocalDataFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/me", "/home/me", "/data/me"},
      {"/data/me/", "/home/me", "/data/me"},
      {"relative/ignored", "/home/me", "/home/me/.local/share"},
      {nullptr, "/home/me/", "/home/me/.local/share"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(GetFolderLocation(CSIDL_LOCAL_APPDATA), c.expected) << (c.xdg ? c.xdg : "-");
    EXPECT_EQ(TTabulon().TemporaryPath(), c.expected);
  }
  EXPECT_EQ(GetFolderLocation(12345), "");
}

TEST(TabulonSettings, TempDirHasATrailingSeparator) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(GetTempDir(), "/var/tmp/");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(GetTempDir(), "/tmp/");
  }
}

TEST(TabulonSettings, TemporaryPathSetterAddsTheSeparator) {
  TTabulon t;
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/reports", "/srv/reports/"},
      {"/srv/reports/", "/srv/reports/"},
      {"", "/"},
  };
  for (const auto& [given, expected] : cases) {
    t.SetTemporaryPath(given);
    EXPECT_EQ(t.TemporaryPath(), expected) << given;
  }
}

TEST(TabulonSettings, VersionIsReadOnlyInEffect) {
  TTabulon t;
  const std::string before = t.Version();
  t.SetVersion("something else");
  EXPECT_EQ(t.Version(), before);
}

TEST(TabulonSettings, MarksAndCustomValuesAreCopiedIn) {
  TTabulon t;
  TKdMarks marks;
  marks.Prefix = "[[";
  marks.Postfix = "]]";
  t.SetMarks(marks);
  marks.Prefix = "changed later";
  EXPECT_EQ(t.Marks().Prefix, "[[");
  EXPECT_EQ(t.Marks().Postfix, "]]");

  StringList values{"A=1", "B=2"};
  t.SetCustTagValues(values);
  values.Add("C=3");
  EXPECT_EQ(t.CustTagValues().Count(), 2);
  EXPECT_EQ(t.CustTagValues().Values("b"), "2");
}

TEST(TabulonSettings, StepsAreABitSet) {
  EXPECT_EQ(TKdSteps().Bits(), 0);
  EXPECT_EQ((TKdSteps{rs10_CustTagValues, rs70_OnTag}).Bits(), 1 + 64);
  EXPECT_EQ(TKdSteps::FromBits(0xFF).Bits(), 127);
  TKdSteps s = TKdSteps::All();
  s.Exclude(rs30_FillTables);
  EXPECT_EQ(s.Bits(), 127 - 4);
  EXPECT_FALSE(s.Contains(rs30_FillTables));
  EXPECT_TRUE(s.Contains(rs40_DataPool));
  const std::pair<TKdStepItem, int> bits[] = {
      {rs10_CustTagValues, 1}, {rs20_DatasetList, 2}, {rs30_FillTables, 4}, {rs40_DataPool, 8},
      {rs50_Conditions, 16},   {rs60_Numerators, 32}, {rs70_OnTag, 64},
  };
  for (const auto& [item, bit] : bits)
    EXPECT_EQ(TKdSteps{item}.Bits(), bit);
}

TEST(TabulonDatasets, NewItemsAreNamedAfterTheCount) {
  TTabulon t;
  TKdDatasets& list = t.DataSetList();
  list.Add();
  list.Add();
  list.Add();
  EXPECT_EQ(list.GetDsItem(0).DSName(), "DS1");
  EXPECT_EQ(list.GetDsItem(1).DSName(), "DS2");
  EXPECT_EQ(list.GetDsItem(2).DSName(), "DS3");
  EXPECT_EQ(list.GetDsItem(2).GetDisplayName(), "DS3");
  list.Delete(0);
  list.Add();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetDsItem(1).DSName(), "DS3");
  EXPECT_EQ(list.GetDsItem(2).DSName(), "DS3");
  EXPECT_EQ(list.GetDsItem(2).Index(), 2);
  EXPECT_THROW_MSG(list.GetDsItem(3), Error, "List index out of bounds (3)");
}

TEST(TabulonDatasets, DsNameIsUpperCasedAndMustNotBeBlank) {
  TTabulon t;
  TKdDSItem& item = t.DataSetList().Add();
  item.SetDSName(" orders ");
  EXPECT_EQ(item.DSName(), " ORDERS ");
  item.SetDSName("straße");
  EXPECT_EQ(item.DSName(), "STRAßE");
  for (const char* blank : {"", "   ", "\t \n"}) {
    EXPECT_THROW_MSG(item.SetDSName(blank), Error, "DsName value can not be empty!");
    EXPECT_EQ(item.DSName(), "STRAßE");
  }
}

TEST(TabulonDatasets, SetDsItemAndAssignCopyNameAndDataset) {
  TTabulon t;
  MemoryDataset orders;
  TKdDatasets source;
  TKdDSItem& from = source.Add();
  from.SetDSName("orders");
  from.SetDataset(&orders);

  t.DataSetList().Add();
  t.DataSetList().SetDsItem(0, from);
  EXPECT_EQ(t.DataSetList().GetDsItem(0).DSName(), "ORDERS");
  EXPECT_EQ(t.DataSetList().GetDsItem(0).Dataset(), &orders);

  source.Add().SetDSName("second");
  t.SetDataSetList(source);
  ASSERT_EQ(t.DataSetList().Count(), 2);
  EXPECT_EQ(t.DataSetList().GetDsItem(0).Dataset(), &orders);
  EXPECT_EQ(t.DataSetList().GetDsItem(1).DSName(), "SECOND");
  EXPECT_EQ(t.DataSetList().GetDsItem(1).Dataset(), nullptr);
  EXPECT_EQ(t.DataSetList().GetDsItem(0).Collection(), &t.DataSetList());
}

TEST(TabulonDatasets, RemovedDatasetIsClearedFromEveryItem) {
  TTabulon t;
  auto orders = std::make_unique<MemoryDataset>();
  MemoryDataset other;
  TKdDatasets& list = t.DataSetList();
  list.Add().SetDataset(orders.get());
  list.Add().SetDataset(&other);
  list.Add().SetDataset(orders.get());

  orders.reset();
  EXPECT_EQ(list.GetDsItem(0).Dataset(), nullptr);
  EXPECT_EQ(list.GetDsItem(1).Dataset(), &other);
  EXPECT_EQ(list.GetDsItem(2).Dataset(), nullptr);
  EXPECT_EQ(list.GetDsItem(0).DSName(), "DS1");
  EXPECT_EQ(list.GetDsItem(2).DSName(), "DS3");
}

// A component that records the notifications it receives.
class Recorder : public Component {
public:
  void Notification(Component* component, TOperation operation) override {
    ++Calls;
    Component::Notification(component, operation);
  }
  int Calls = 0;
};

TEST(TabulonDatasets, ComponentMayGoBeforeItsDatasets) {
  MemoryDataset orders;
  // The component lives in storage that a recorder takes over once it is gone: were the
  // dataset still registered with the gone component, its destruction would notify
  // whatever lives there now.
  alignas(
      std::max_align_t) static unsigned char storage[std::max(sizeof(TTabulon), sizeof(Recorder))];
  auto* t = new (storage) TTabulon;
  t->DataSetList().Add().SetDataset(&orders);
  t->~TTabulon();
  auto* recorder = new (storage) Recorder;
  {
    MemoryDataset other;
    other.FreeNotification(recorder);
  }
  EXPECT_EQ(recorder->Calls, 1) << "the recorder itself is notified";
  recorder->Calls = 0;
  orders.~MemoryDataset();
  new (&orders) MemoryDataset;
  EXPECT_EQ(recorder->Calls, 0) << "the gone component's registration was left behind";
  recorder->~Recorder();
}

TEST(TabulonSettings, SystemLookupsNeverRaise) {
  EXPECT_FALSE(TTabulon::GetSysDecimalSeparator().empty());
  // The page comes from the environment's locale; one that is not installed falls back
  // to the process locale, C in a test.
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old != nullptr ? old : "";
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"C", 20127}, {"C.UTF-8", 65001}, {"xx_NOWHERE.KOI8-R", 20127}};
  for (const auto& [locale, page] : cases) {
    ::setenv("LC_ALL", locale, 1);
    EXPECT_EQ(TTabulon::GetSysCodePage(), page) << locale;
  }
  if (old != nullptr) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

} // namespace
} // namespace tabulon
