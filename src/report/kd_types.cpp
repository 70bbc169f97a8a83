// The component's auxiliary types: the named dataset items and their list.
#include <string>

#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace {

// Control characters count as blank along with the space, and an empty string is blank too. The
// unsigned type matters: as negative chars, UTF-8 bytes would also pass for blank.
bool IsBlankAfterTrim(const std::string& s) {
  for (unsigned char c : s) {
    if (c > ' ')
      return false;
  }
  return true;
}

[[noreturn]] void IndexError(int index) {
  throw Error("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

TKdDSItem::TKdDSItem(TKdDatasets* Collection) : FCollection(Collection) {}

std::string TKdDSItem::GetDisplayName() const {
  return FDSName;
}

void TKdDSItem::SetDSName(const std::string& value) {
  // The check comes first, so a refused name leaves the old one in place. The name is stored in
  // upper case but not trimmed.
  if (IsBlankAfterTrim(value))
    throw Error("DsName value can not be empty!");
  FDSName = UpperCase(value);
}

void TKdDSItem::SetDataset(tabulon::Dataset* value) {
  FDataset = value;
  // The owning component must hear of the dataset's destruction, or the item would
  // keep a dangling reference.
  if (value != nullptr && FCollection != nullptr && FCollection->Owner() != nullptr) {
    Component* owner = FCollection->Owner();
    owner->FreeNotification(value);
  }
}

// Copies the name without the blank check but goes through SetDataset, so this item's own owner is
// registered for the dataset.
void TKdDSItem::Assign(const TKdDSItem& source) {
  FDSName = source.FDSName;
  SetDataset(source.FDataset);
}

// Searches by address, so the position stays right after deletions. An item without a list gives
// -1.
int TKdDSItem::Index() const {
  if (FCollection == nullptr)
    return -1;
  for (int i = 0; i < FCollection->Count(); ++i) {
    if (FCollection->FItems[static_cast<std::size_t>(i)].get() == this)
      return i;
  }
  return -1;
}

TKdDatasets::TKdDatasets(TTabulon* owner) : FOwner(owner) {}

TKdDatasets::~TKdDatasets() = default;

TKdDSItem& TKdDatasets::Add() {
  FItems.push_back(std::make_unique<TKdDSItem>(this));
  TKdDSItem& item = *FItems.back();
  // The new item is already counted, so the first one is named DS1.
  item.FDSName = "DS" + std::to_string(FItems.size());
  return item;
}

void TKdDatasets::Delete(int Index) {
  if (Index < 0 || Index >= Count())
    IndexError(Index);
  FItems.erase(FItems.begin() + Index);
}

void TKdDatasets::Clear() {
  FItems.clear();
}

TKdDSItem& TKdDatasets::GetDsItem(int Index) const {
  if (Index < 0 || Index >= Count())
    IndexError(Index);
  return *FItems[static_cast<std::size_t>(Index)];
}

void TKdDatasets::SetDsItem(int Index, const TKdDSItem& Value) {
  TKdDSItem& item = GetDsItem(Index);
  const std::string name = Value.DSName();
  item.Assign(Value);
  // Assign alone would accept a blank name; SetDSName refuses it.
  item.SetDSName(name);
}

void TKdDatasets::Assign(const TKdDatasets& source) {
  // Without this test, assigning a list to itself would clear the items it is about to copy.
  if (&source == this)
    return;
  Clear();
  // Items are created anew through Add, so they belong to this list and not to the source's.
  for (const auto& from : source.FItems)
    Add().Assign(*from);
}

} // namespace tabulon
