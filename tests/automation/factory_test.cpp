// Backend choice and refusals of CreateOleObject, with fake backends.
#include "tabulon/automation/factory.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tabulon::automation {
namespace {

// An application that answers only its version: enough to tell backends apart.
class FakeApplication : public Application {
public:
  explicit FakeApplication(std::string version) : FVersion(std::move(version)) {}
  ApplicationPtr GetApplication() const override { return nullptr; }
  bool Visible() const override { return false; }
  void SetVisible(bool) override {}
  bool ScreenUpdating() const override { return true; }
  void SetScreenUpdating(bool) override {}
  bool DisplayAlerts() const override { return true; }
  void SetDisplayAlerts(bool) override {}
  std::string Version() const override { return FVersion; }
  Variant International(int) const override { return {}; }
  std::string DefaultFilePath() const override { return {}; }
  void SetDefaultFilePath(const std::string&) override {}
  WorkbooksPtr Workbooks() override { return nullptr; }
  WorkbookPtr ActiveWorkbook() override { return nullptr; }
  WorksheetPtr ActiveSheet() override { return nullptr; }
  ObjectPtr Selection() override { return nullptr; }
  bool CutCopyMode() const override { return false; }
  void SetCutCopyMode(bool) override {}
  Variant Run(const std::string&, const std::vector<Variant>&) override { return {}; }
  WindowPtr ActiveWindow() override { return nullptr; }
  int WindowState() const override { return 0; }
  void SetWindowState(int) override {}
  void Quit() override {}
  void RegisterMacro(const std::string&, Macro) override {}

private:
  std::string FVersion;
};

// Turns the outcome of a call into text that can be compared in one line. Only Error is caught, so
// an exception of another type fails the test by itself, and a call that returns normally gives a
// text that matches none of the expected messages.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// The steps build on each other: each one leaves the registry, the environment variable or the
// chosen name as the next one needs it.
TEST(Factory, ChoosesTheBackendByCallThenEnvironmentThenDefault) {
  RegisterBackend("embedded", [] { return std::make_shared<FakeApplication>("embedded"); });
  RegisterBackend("other", [] { return std::make_shared<FakeApplication>("other"); });
  ::unsetenv("TABULON_SPREADSHEET");
  EXPECT_EQ(CreateOleObject("Excel.Application")->Version(), "embedded");
  ::setenv("TABULON_SPREADSHEET", "other", 1);
  // The class name is in capitals here, so this also checks that its case does not matter.
  EXPECT_EQ(CreateOleObject("EXCEL.APPLICATION")->Version(), "other");
  // The environment variable still says "other" at this point, which is what shows that the name
  // set by the call wins.
  SetBackend("embedded");
  EXPECT_EQ(CurrentBackend(), "embedded");
  EXPECT_EQ(CreateOleObject("Excel.Application")->Version(), "embedded");
  SetBackend("");
  ::unsetenv("TABULON_SPREADSHEET");
  // Both temporaries live until the comparison ends, so different pointers mean two separate
  // applications and not a reused address.
  EXPECT_NE(CreateOleObject("Excel.Application"), CreateOleObject("Excel.Application"));
  EXPECT_EQ(RegisteredBackends(), (std::vector<std::string>{"embedded", "other"}));
  // The next test expects a message that lists "embedded" alone as registered; a leftover "other"
  // would change that text.
  UnregisterBackend("other");
}

TEST(Factory, RefusesUnknownNamesClearly) {
  // Registered again so that this test also passes when it runs alone.
  RegisterBackend("embedded", [] { return std::make_shared<FakeApplication>("embedded"); });
  EXPECT_EQ(MessageOf([] { CreateOleObject("Word.Application"); }),
            "CreateOleObject: invalid class string \"Word.Application\"");
  // Choosing a name that is not registered is accepted here; the refusal comes when an application
  // is created.
  SetBackend("calc");
  EXPECT_EQ(
      MessageOf([] { CreateOleObject("Excel.Application"); }),
      "CreateOleObject: spreadsheet backend \"calc\" is not registered (registered: embedded)");
  // With the name registered, the lookup succeeds and the null pointer from the factory function
  // becomes the next reason to refuse.
  RegisterBackend("calc", [] { return ApplicationPtr(); });
  EXPECT_EQ(MessageOf([] { CreateOleObject("Excel.Application"); }),
            "CreateOleObject: spreadsheet backend \"calc\" gave no application");
  UnregisterBackend("calc");
  SetBackend("");
}

} // namespace
} // namespace tabulon::automation
