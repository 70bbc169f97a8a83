// The demo's one window: a dBASE table in a grid, the path of a report template with
// buttons to pick, edit and preview it, and two custom values. It shows a host using the
// report component through the library's public headers only.
#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <string>

#include "dataset_table_model.h"
#include "demo_data.h"
#include "tabulon/report/tabulon.h"

/// The filter of a file-open dialog in the host framework's form ("description|pattern"
/// pairs separated by bars) in Qt's form ("description (pattern);;...").
QString QtFileFilter(const QString& barSeparated);

class TForm1 : public QWidget {
  Q_OBJECT

public:
  /// `programFolder` is the folder of the program's own file (no trailing separator).
  explicit TForm1(const QString& programFolder, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, named as the window's design names them.
  QFrame* Bevel1;
  QLabel* Label3;
  QLineEdit* Edit1;
  QToolButton* SpeedButton1;
  QPushButton* Button2;
  QPushButton* Button1;
  QLabel* Label4;
  QTableView* DBGrid1;
  QLabel* Label2;
  QPlainTextEdit* m1;
  QLabel* InfoLabel1;
  QLabel* InfoLabel2;
  QLabel* InfoLabel3;

  // Non-visual components.
  std::unique_ptr<DemoTable> Table1;
  DatasetTableModel* DataSource1;
  std::unique_ptr<DemoQuery> Query1;
  QFileDialog* OpenDialog1;
  std::unique_ptr<tabulon::TTabulon> Tabulon1;

  /// The message of the last failed Preview (also shown in a message box unless the
  /// environment variable TABULON_DEMO_NO_DIALOGS is set); empty after a good one.
  QString LastError;

public slots:
  void SpeedButton1Click();
  void Button2Click();
  void Button1Click();

private:
  void FormCreate();
  void Tabulon1NeedSQL(tabulon::TTabulon& Sender, const std::string& SQLstring,
                       tabulon::Dataset*& ResultDataset, bool for_Exec);
  void Tabulon1Tag(tabulon::TTabulon& Sender, std::string& TagValue);

  QString FProgramFolder;
};
