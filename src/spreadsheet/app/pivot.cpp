// Pivot tables, their fields and items, as far as the model holds them.
#include "spreadsheet/app/objects.h"

namespace tabulon::spreadsheet::app {
namespace {

using PivotPtr = std::shared_ptr<model::PivotTable>;

// The index is reported as the caller gave it, counted from 1.
std::string Outside(const char* member, int index, int count) {
  return std::string(member) + ": there is no item " + std::to_string(index) + " (there are " +
         std::to_string(count) + ")";
}

// Refers to its item by position in the model, not by pointer, and looks it up again on each use.
// The position counts deleted items too.
class PivotItemImpl : public am::PivotItem {
public:
  PivotItemImpl(StatePtr s, BookPtr b, PivotPtr p, std::size_t field, std::size_t item)
      : FState(std::move(s)), FBook(std::move(b)), P(std::move(p)), F(field), I(item) {}
  // The state refers to the application weakly, so this is empty once the application object is
  // gone; it does not raise.
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override { return Item().Name; }
  // The item is only marked, never erased, so the positions held by other item objects stay right.
  // PivotItems leaves marked items out of its count.
  void Delete() override {
    Item().Deleted = true;
    FBook->SetSaved(false);
  }

private:
  // The workbook is checked before the model is touched, so Name and Delete need no check of their
  // own.
  model::PivotItem& Item() const {
    FState->CheckBook(*FBook, "PivotItem");
    return P->Fields.at(F).Items.at(I);
  }
  StatePtr FState;
  BookPtr FBook;
  PivotPtr P;
  std::size_t F;
  std::size_t I;
};

// The collection numbers only the items that are not deleted, from 1, and hands out objects that
// hold the position among all items.
class PivotItemsImpl : public am::PivotItems {
public:
  PivotItemsImpl(StatePtr s, BookPtr b, PivotPtr p, std::size_t field)
      : FState(std::move(s)), FBook(std::move(b)), P(std::move(p)), F(field) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override { return static_cast<int>(Visible().size()); }
  // With items A, B, C and B deleted, Visible gives {0, 2}, so Item(2) is C at position 2.
  // Deleting an item renumbers those after it: a loop that deletes by index has to run from Count
  // down to 1.
  am::PivotItemPtr Item(int index) override {
    const std::vector<std::size_t> items = Visible();
    if (index < 1 || index > static_cast<int>(items.size())) {
      throw am::Error(Outside("PivotItems.Item", index, static_cast<int>(items.size())) +
                      " in the field \"" + P->Fields[F].Name + "\" of \"" + P->Name + "\"");
    }
    return std::make_shared<PivotItemImpl>(FState, FBook, P, F,
                                           items[static_cast<std::size_t>(index - 1)]);
  }

private:
  // Built anew on each call so that deletions show at once. It also makes the workbook check for
  // Count and Item.
  std::vector<std::size_t> Visible() const {
    FState->CheckBook(*FBook, "PivotItems");
    std::vector<std::size_t> out;
    const auto& items = P->Fields.at(F).Items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].Deleted) {
        out.push_back(i);
      }
    }
    return out;
  }
  StatePtr FState;
  BookPtr FBook;
  PivotPtr P;
  std::size_t F;
};

class PivotFieldImpl : public am::PivotField {
public:
  PivotFieldImpl(StatePtr s, BookPtr b, PivotPtr p, std::size_t field)
      : FState(std::move(s)), FBook(std::move(b)), P(std::move(p)), F(field) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override {
    FState->CheckBook(*FBook, "PivotField.Name");
    return P->Fields.at(F).Name;
  }
  // Each call makes a new collection; nothing is lost, since the deletion marks live in the shared
  // model.
  am::PivotItemsPtr PivotItems() override {
    FState->CheckBook(*FBook, "PivotField.PivotItems");
    return std::make_shared<PivotItemsImpl>(FState, FBook, P, F);
  }

private:
  StatePtr FState;
  BookPtr FBook;
  PivotPtr P;
  std::size_t F;
};

class PivotFieldsImpl : public am::PivotFields {
public:
  PivotFieldsImpl(StatePtr s, BookPtr b, PivotPtr p)
      : FState(std::move(s)), FBook(std::move(b)), P(std::move(p)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    FState->CheckBook(*FBook, "PivotFields.Count");
    return static_cast<int>(P->Fields.size());
  }
  // Count makes the workbook check. For an index below 1 the range test skips it, but building the
  // message calls it, so a closed workbook is reported first either way.
  am::PivotFieldPtr Item(int index) override {
    if (index < 1 || index > Count()) {
      throw am::Error(Outside("PivotFields.Item", index, Count()) + " in \"" + P->Name + "\"");
    }
    return std::make_shared<PivotFieldImpl>(FState, FBook, P, static_cast<std::size_t>(index - 1));
  }

private:
  StatePtr FState;
  BookPtr FBook;
  PivotPtr P;
};

class PivotTableImpl : public am::PivotTable {
public:
  PivotTableImpl(StatePtr s, BookPtr b, PivotPtr p)
      : FState(std::move(s)), FBook(std::move(b)), P(std::move(p)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override {
    FState->CheckBook(*FBook, "PivotTable.Name");
    return P->Name;
  }
  // Nothing is recomputed here: the table is flagged to be refreshed on load, and the workbook
  // becomes unsaved so that the flag is seen as a change to write.
  bool RefreshTable() override {
    FState->CheckBook(*FBook, "PivotTable.RefreshTable");
    // The source stays as the structural changes left it: a range that ended on a
    // table's template row has grown over the rows inserted for the data, and the rows
    // under it (a totals row) are not data of the pivot.
    P->RefreshOnLoad = true;
    FBook->SetSaved(false);
    return true;
  }
  am::PivotFieldsPtr PivotFields() override {
    FState->CheckBook(*FBook, "PivotTable.PivotFields");
    return std::make_shared<PivotFieldsImpl>(FState, FBook, P);
  }

private:
  StatePtr FState;
  BookPtr FBook;
  PivotPtr P;
};

// The sheet is a plain pointer into the workbook, which FBook keeps alive; Count checks that the
// workbook is still open before using it.
class PivotTablesImpl : public am::PivotTables {
public:
  PivotTablesImpl(StatePtr s, BookPtr b, model::Worksheet& w)
      : FState(std::move(s)), FBook(std::move(b)), FSheet(&w) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    FState->CheckBook(*FBook, "PivotTables.Count");
    return static_cast<int>(FSheet->PivotTables().size());
  }
  am::PivotTablePtr Item(int index) override {
    if (index < 1 || index > Count()) {
      throw am::Error(Outside("PivotTables.Item", index, Count()) + " on sheet \"" +
                      FSheet->Name() + "\"");
    }
    // The table object shares ownership of the model's pivot table, so it does not depend on its
    // place in the sheet's list afterwards.
    return std::make_shared<PivotTableImpl>(
        FState, FBook, FSheet->PivotTables()[static_cast<std::size_t>(index - 1)]);
  }

private:
  StatePtr FState;
  BookPtr FBook;
  model::Worksheet* FSheet;
};

} // namespace

am::PivotTablesPtr MakePivotTables(const StatePtr& state, const BookPtr& book,
                                   model::Worksheet& sheet) {
  return std::make_shared<PivotTablesImpl>(state, book, sheet);
}

} // namespace tabulon::spreadsheet::app
