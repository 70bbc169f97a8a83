// The demo grid's model: a snapshot of the dataset's visible records as text, taken again
// whenever the dataset says it changed.
#include "dataset_table_model.h"

#include <exception>

DatasetTableModel::DatasetTableModel(QObject* parent) : QAbstractTableModel(parent) {}

DatasetTableModel::~DatasetTableModel() {
  if (FDataSet) {
    FDataSet->RemoveObserver(this);
  }
}

void DatasetTableModel::SetDataSet(tabulon::Dataset* dataSet) {
  if (FDataSet) {
    FDataSet->RemoveObserver(this);
  }
  FDataSet = dataSet;
  if (FDataSet) {
    FDataSet->AddObserver(this);
  }
  Reload();
}

// Walking the records moves the cursor, which the dataset reports to its observers; the
// walk runs with the controls disabled and FLoading set, and puts the cursor back.
void DatasetTableModel::Reload() {
  if (FLoading) {
    return;
  }
  FLoading = true;
  beginResetModel();
  FHeaders.clear();
  FRows.clear();
  FCurrentRow = -1;
  if (FDataSet && FDataSet->Active()) {
    tabulon::Dataset& ds = *FDataSet;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      FHeaders << QString::fromStdString(ds.Fields(i).FieldName());
    }
    const int current = ds.RecNo();
    ds.DisableControls();
    try {
      tabulon::Bookmark mark = ds.GetBookmark();
      for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList row;
        for (int i = 0; i < ds.FieldCount(); ++i) {
          row << QString::fromStdString(ds.Fields(i).AsString());
        }
        FRows << row;
      }
      ds.GotoBookmark(mark);
      ds.FreeBookmark(mark);
    } catch (const std::exception&) {
      // A record that cannot be read ends the snapshot; the grid shows what was read.
    }
    ds.EnableControls();
    FCurrentRow = current > 0 ? current - 1 : -1;
  }
  endResetModel();
  FLoading = false;
  emit CurrentRowChanged(FCurrentRow);
}

int DatasetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int DatasetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FHeaders.size());
}

QVariant DatasetTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows.size()) {
    return {};
  }
  const QStringList& row = FRows[index.row()];
  return index.column() < row.size() ? QVariant(row[index.column()]) : QVariant();
}

QVariant DatasetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) {
    return {};
  }
  if (orientation == Qt::Horizontal) {
    return section < FHeaders.size() ? QVariant(FHeaders[section]) : QVariant();
  }
  return section == FCurrentRow ? QVariant(QStringLiteral("\u25B6")) : QVariant(QString());
}

void DatasetTableModel::ControlsStateChanged(tabulon::Dataset&, bool enabled) {
  if (!FLoading) {
    emit ControlsEnabledChanged(enabled);
  }
}

void DatasetTableModel::DataSetChanged(tabulon::Dataset&) {
  Reload();
}

void DatasetTableModel::DataSetDestroying(tabulon::Dataset&) {
  FDataSet = nullptr;
  Reload();
}
