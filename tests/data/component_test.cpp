// Component ownership and the removal notification that keeps references from dangling.
#include <gtest/gtest.h>

#include "data/test_support.h"
#include "tabulon/data/component.h"

namespace tabulon {
namespace {

// A component that refers to datasets, as the report component does, and logs what it
// is told.
class Referrer : public Component {
public:
  using Component::Component;
  void Use(Dataset* ds) {
    Datasets.push_back(ds);
    ds->FreeNotification(this);
  }
  void Notification(Component* component, TOperation operation) override {
    Component::Notification(component, operation);
    // An inserted component is still being constructed: it has no name yet.
    Log.push_back(operation == opRemove ? "remove " + component->Name() : "insert");
    if (operation == opRemove) {
      // The dataset still has its type while it tells the others.
      if (auto* ds = dynamic_cast<Dataset*>(component)) {
        SawDataset = true;
        std::erase(Datasets, ds);
      }
    }
  }
  std::vector<Dataset*> Datasets;
  std::vector<std::string> Log;
  bool SawDataset = false;
};

TEST(DataComponentTest, OwnerDestroysWhatItOwns) {
  auto form = std::make_unique<Component>();
  form->SetName("Form1");
  auto* a = new Component(form.get());
  a->SetName("A");
  auto* ds = new MemoryDataset(form.get());
  ds->SetName("Table1");
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->Components(1), ds);
  EXPECT_EQ(form->Components(2), nullptr);
  EXPECT_EQ(form->FindComponent("table1"), ds);
  EXPECT_EQ(a->Owner(), form.get());

  delete a; // leaving early takes it out of the owner
  EXPECT_EQ(form->ComponentCount(), 1);
  form.reset(); // destroys the dataset; a leak or a double delete shows under the sanitizers
}

TEST(DataComponentTest, DestroyedDatasetTellsEveryComponentThatRefersToIt) {
  Referrer outside; // not owned by anyone
  Referrer second;
  auto ds = test::MakeOrders();
  ds->SetName("Orders");
  outside.Use(ds.get());
  second.Use(ds.get());
  second.Use(ds.get()); // registering twice tells once
  ds.reset();
  EXPECT_TRUE(outside.Datasets.empty());
  EXPECT_TRUE(second.Datasets.empty());
  EXPECT_TRUE(outside.SawDataset);
  EXPECT_EQ(outside.Log, (std::vector<std::string>{"remove Orders"}));
  EXPECT_EQ(second.Log, (std::vector<std::string>{"remove Orders"}));
}

TEST(DataComponentTest, SiblingsHearOfRemovalThroughTheirOwner) {
  Component form;
  auto* report = new Referrer(&form);
  report->SetName("Report");
  auto* table = new MemoryDataset(&form);
  table->SetName("Table1");
  EXPECT_EQ(report->Log, (std::vector<std::string>{"insert"}));
  report->Use(table); // registered as well: still told once
  delete table;
  EXPECT_EQ(report->Log, (std::vector<std::string>{"insert", "remove Table1"}));
  EXPECT_TRUE(report->Datasets.empty());
}

TEST(DataComponentTest, RegistrationIsMutual) {
  auto ds = test::MakeOrders();
  {
    Referrer shortLived;
    shortLived.Use(ds.get());
  }           // gone first: the dataset must forget it
  ds.reset(); // would touch the dead referrer if it had not
  SUCCEED();

  auto ds2 = test::MakeOrders();
  Referrer r;
  r.Use(ds2.get());
  ds2->RemoveFreeNotification(&r);
  ds2.reset();
  EXPECT_TRUE(r.Log.empty());
}

TEST(DataComponentTest, ReceiverMayDestroyAnotherRegisteredComponent) {
  auto ds = test::MakeOrders();
  auto* victim = new Referrer();
  victim->SetName("victim");
  class Killer : public Referrer {
  public:
    using Referrer::Referrer;
    Component* Target = nullptr;
    void Notification(Component* c, TOperation op) override {
      Referrer::Notification(c, op);
      delete Target;
      Target = nullptr;
    }
  } killer;
  killer.Target = victim;
  victim->Use(ds.get());
  killer.Use(ds.get()); // told first: registrations are walked from the newest
  ds.reset();
  EXPECT_EQ(killer.Log, (std::vector<std::string>{"remove Orders"}));
}

} // namespace
} // namespace tabulon
