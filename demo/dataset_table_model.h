// A read-only Qt table model over a Dataset, for the demo's grid. It observes the dataset:
// the grid follows the cursor, and while the dataset's controls are disabled (the report
// walks the records) the grid neither reloads nor repaints.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include "tabulon/data/dataset.h"

class DatasetTableModel : public QAbstractTableModel, public tabulon::DatasetObserver {
  Q_OBJECT

public:
  explicit DatasetTableModel(QObject* parent = nullptr);
  ~DatasetTableModel() override;

  /// Shows `dataSet` (not owned; may be none) and follows it from now on.
  void SetDataSet(tabulon::Dataset* dataSet);
  tabulon::Dataset* DataSet() const { return FDataSet; }
  /// 0-based row of the dataset's current record; -1 with none.
  int CurrentRow() const { return FCurrentRow; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  void ControlsStateChanged(tabulon::Dataset& dataSet, bool enabled) override;
  void DataSetChanged(tabulon::Dataset& dataSet) override;
  void DataSetDestroying(tabulon::Dataset& dataSet) override;

signals:
  /// The dataset's controls were disabled (false) or enabled again (true).
  void ControlsEnabledChanged(bool enabled);
  /// The dataset's cursor is now on this 0-based row (-1: none).
  void CurrentRowChanged(int row);

private:
  void Reload();

  tabulon::Dataset* FDataSet = nullptr;
  QStringList FHeaders;
  QVector<QStringList> FRows;
  int FCurrentRow = -1;
  bool FLoading = false;
};
