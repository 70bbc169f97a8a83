// The worksheet functions the object model offers a host: TEXT, with the number-format
// renderer of the cells and the application's regional settings.
#include "spreadsheet/app/objects.h"
#include "spreadsheet/numfmt/number_format.h"
#include "spreadsheet/ops/typed_input.h"

namespace tabulon::spreadsheet::app {
namespace {

class WorksheetFunctionImpl : public am::WorksheetFunction {
public:
  explicit WorksheetFunctionImpl(StatePtr state) : FState(std::move(state)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }

  std::string Text(const am::Variant& arg1, const std::string& arg2) override {
    FState->CheckAlive("WorksheetFunction.Text");
    const FormatSettings& settings = FState->Settings;
    am::Variant value = arg1;
    // As the cell function reads its argument: a text that reads as a number or a date
    // is one, nothing is 0.
    if (value.IsText()) {
      const ops::TypedInput input = ops::ReadTypedInput(value.GetText(), settings);
      if (input.What == ops::TypedInput::Kind::Number)
        value = am::Variant(input.Number);
    } else if (value.IsBlank()) {
      value = am::Variant(0.0);
    }
    try {
      // Booleans and errors show without the code; the code must be readable all the same.
      if (!value.IsNumeric() && !value.IsText())
        FormatValue(am::Variant(0.0), arg2, settings);
      return FormatValue(value, arg2, settings);
    } catch (const NumberFormatError& e) {
      throw am::Error(std::string("WorksheetFunction.Text: ") + e.what());
    }
  }

private:
  StatePtr FState;
};

} // namespace

am::WorksheetFunctionPtr MakeWorksheetFunction(const StatePtr& state) {
  return std::make_shared<WorksheetFunctionImpl>(state);
}

} // namespace tabulon::spreadsheet::app
