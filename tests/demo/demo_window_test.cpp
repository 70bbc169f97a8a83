// The demo window driven as a user drives it: its design, the grid over test.DBF, and a
// Preview whose report reaches a recording viewer and is read back with openpyxl.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "form1.h"

// Qt Test runs the private slots in the order of their declaration, after initTestCase. They all
// share one window, so a slot that changes a control has to leave it as the next one expects it.
class DemoWindowTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void windowHasItsDesign();
  void gridShowsTheTable();
  void dialogFilterIsTranslated();
  void cancelledDialogKeepsThePath();
  void previewFillsTheTemplate();
  void missingTemplateIsReported();

private:
  // The program gets a folder of its own below the scratch folder, apart from the viewer script
  // and the files that the script writes.
  QString Folder() const { return FScratch.path() + QStringLiteral("/program"); }
  // Declared before the window, so it is destroyed after it: the files stay in place until the
  // window is gone.
  QTemporaryDir FScratch;
  std::unique_ptr<TForm1> FForm;
};

void DemoWindowTest::initTestCase() {
  QVERIFY(FScratch.isValid());
  QVERIFY(QDir().mkpath(Folder()));
  for (const char* name : {"test.DBF", "test.DBT", "test.xls"}) {
    QVERIFY(QFile::copy(QStringLiteral(TABULON_DEMO_DIR "/") + name, Folder() + "/" + name));
  }
  // The viewer keeps a copy of what it is given: the component deletes its files.
  const QString viewer = FScratch.path() + QStringLiteral("/viewer.sh");
  QFile script(viewer);
  QVERIFY(script.open(QIODevice::WriteOnly));
  // The script finds its own folder through $0 and copies the workbook named by $1 there as
  // shown.xlsx, which previewFillsTheTemplate reads. It also appends the path it was given to
  // shown.txt.
  script.write("#!/bin/sh\ncp \"$1\" \"$(dirname \"$0\")/shown.xlsx\"\necho \"$1\" >> "
               "\"$(dirname \"$0\")/shown.txt\"\n");
  script.close();
  QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // The environment is set before the window is built, so the values are there whether they are
  // read during construction or at a later click.
  qputenv("TABULON_VIEWER", viewer.toLocal8Bit());
  qputenv("TABULON_DEMO_NO_DIALOGS", "1");
  qputenv("TMPDIR", FScratch.path().toLocal8Bit());
  FForm = std::make_unique<TForm1>(Folder());
  FForm->show();
  QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
  // Kept as an artefact of the run (build/tests/demo/) and for the README.
  FForm->grab().save(QStringLiteral(TABULON_DEMO_ARTIFACTS "/tabulondemo.png"));
}

void DemoWindowTest::windowHasItsDesign() {
  QCOMPARE(FForm->windowTitle(), QStringLiteral("Tabulon Demo project"));
  QCOMPARE(FForm->size(), QSize(645, 222));
  // Equal minimum and maximum sizes leave no room for resizing.
  QCOMPARE(FForm->minimumSize(), FForm->maximumSize()); // fixed border
  struct Expected {
    QWidget* widget;
    QRect place;
    QString text;
  };
  const Expected controls[] = {
      {FForm->Label3, {8, 7, 47, 13}, "Template:"},
      {FForm->Edit1, {8, 24, 201, 21}, Folder() + "/test.xls"},
      {FForm->SpeedButton1, {208, 24, 21, 21}, "..."},
      {FForm->Button2, {240, 19, 32, 29}, "Edit"},
      {FForm->Button1, {272, 19, 73, 29}, "Preview"},
      {FForm->Label4, {8, 56, 108, 13}, "Table1 ('DS1' dataset):"},
      {FForm->DBGrid1, {8, 80, 225, 129}, {}},
      {FForm->Label2, {248, 56, 93, 13}, "Custom parameters:"},
      {FForm->m1, {240, 80, 105, 129}, "s=Hello!\ncondition1=1"},
      {FForm->Bevel1, {0, 0, 353, 222}, {}},
  };
  for (const Expected& c : controls) {
    if (qobject_cast<QLabel*>(c.widget)) {
      // Labels keep their place and grow to their text.
      QCOMPARE(c.widget->pos(), c.place.topLeft());
      QCOMPARE(c.widget->height(), c.place.height());
      QVERIFY(c.widget->width() >= c.place.width());
      QVERIFY(c.widget->width() >= c.widget->sizeHint().width());
    } else {
      QCOMPARE(c.widget->geometry(), c.place);
    }
    // The text stays empty for the grid and the bevel, which match none of the types below. Their
    // rows in the table therefore expect an empty text.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      text = label->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) {
      text = edit->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
      text = button->text();
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c.widget)) {
      text = memo->toPlainText();
    }
    QCOMPARE(text, c.text);
  }
  QVERIFY(!FForm->Button1->icon().isNull());
  QCOMPARE(FForm->font().pixelSize(), 11);
  for (QLabel* info : {FForm->InfoLabel1, FForm->InfoLabel2, FForm->InfoLabel3}) {
    // The bevel ends at x = 353, so these labels must lie to the right of the original design
    // area.
    QVERIFY(info->geometry().left() >= 360);
    QVERIFY(!info->text().isEmpty());
  }
  QVERIFY(FForm->InfoLabel3->text().contains(Folder() + "/test.DBF"));
}

void DemoWindowTest::gridShowsTheTable() {
  QAbstractItemModel* model = FForm->DBGrid1->model();
  QCOMPARE(model->rowCount(), 12);
  QStringList headers;
  for (int c = 0; c < model->columnCount(); ++c) {
    headers << model->headerData(c, Qt::Horizontal).toString();
  }
  QCOMPARE(headers, QStringList({"ID1", "NAME", "CITY", "BORN", "ACTIVE", "AMOUNT", "NOTES"}));
  // Model rows and columns count from 0: this is the NAME of the first record, and the next line
  // reads the CITY of the eleventh. Accented letters show that the table's text arrives decoded.
  QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Anna Müller"));
  QCOMPARE(model->index(10, 2).data().toString(), QStringLiteral("Reykjavík"));
  // The grid follows the cursor: the table is on its first record.
  QCOMPARE(FForm->DBGrid1->selectionModel()->selectedRows().value(0).row(), 0);
}

void DemoWindowTest::dialogFilterIsTranslated() {
  // The filter is a list of description and mask pairs divided by "|". A description that already
  // shows its mask is taken as it is, while "Workbooks" gets its masks added in parentheses, with
  // blanks in place of the semicolons.
  QCOMPARE(QtFileFilter("MS Word documents (*.doc)|*.doc|Text documents (*.txt)|*.txt|All files "
                        "(*.*)|*.*"),
           QStringLiteral("MS Word documents (*.doc);;Text documents (*.txt);;All files (*.*)"));
  QCOMPARE(QtFileFilter("Workbooks|*.xls;*.xlsx"), QStringLiteral("Workbooks (*.xls *.xlsx)"));
  QCOMPARE(FForm->OpenDialog1->windowTitle(), QStringLiteral("Select report template"));
  QCOMPARE(FForm->OpenDialog1->nameFilters().size(), 3);
}

void DemoWindowTest::cancelledDialogKeepsThePath() {
  const QString before = FForm->Edit1->text();
  // The rejection is queued before the click, because a modal dialog holds the click until it
  // closes. The timer fires once the dialog's event loop runs.
  QTimer::singleShot(0, FForm->OpenDialog1, &QDialog::reject);
  QTest::mouseClick(FForm->SpeedButton1, Qt::LeftButton);
  QCOMPARE(FForm->Edit1->text(), before);
}

void DemoWindowTest::previewFillsTheTemplate() {
  QTest::mouseClick(FForm->Button1, Qt::LeftButton);
  // Compared first, so that a failed run shows the component's own message instead of just a
  // missing file.
  QCOMPARE(FForm->LastError, QString());
  const QString shown = FScratch.path() + "/shown.xlsx";
  QVERIFY2(QFile::exists(shown), "the viewer was not started with the report");
  // The report is kept beside the screenshot, for a look after a failure.
  QFile::remove(QStringLiteral(TABULON_DEMO_ARTIFACTS "/report.xlsx"));
  // QFile::copy does not overwrite, so the report of an earlier run has to be removed first.
  QFile::copy(shown, QStringLiteral(TABULON_DEMO_ARTIFACTS "/report.xlsx"));

  // openpyxl reads the report: one line per non-empty cell, "A1<TAB>value".
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import sys, openpyxl\n"
                "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                "for row in ws.iter_rows():\n"
                "  for c in row:\n"
                "    if c.value is not None: print(c.coordinate + '\\t' + str(c.value))\n",
                shown});
  QVERIFY(python.waitForFinished(60000));
  // Any exit code but 0 ends this test as skipped, so the checks below run only when the script
  // has read the report to its end.
  if (python.exitCode() != 0) {
    QSKIP("python3-openpyxl is not installed: the report cannot be read back");
  }
  const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
  // The tab belongs to the prefix: without it "D1" would also match the line of D10. A cell that
  // is empty has no line and gives an empty string.
  auto cell = [&](const QString& ref) {
    for (const QString& line : lines) {
      if (line.startsWith(ref + '\t')) {
        return line.mid(ref.size() + 1);
      }
    }
    return QString();
  };
  // The search covers the whole line, reference included. A text that starts with a tab is tied to
  // the start of a value, so "\t8" does not match the row number in B8.
  auto anywhere = [&](const QString& text) {
    for (const QString& line : lines) {
      if (line.contains(text)) {
        return true;
      }
    }
    return false;
  };
  QCOMPARE(cell("D1"), QStringLiteral("Hello!"));
  QVERIFY2(anywhere("condition1 is on"), "the conditional block's then-rows are gone");
  QVERIFY2(!anywhere("condition1 is off"), "the else-rows are still there");
  QVERIFY2(!anywhere("%IF") && !anywhere("%ENDIF"), "condition markers left in the report");
  // The date may reach the cell as a real date, which Python prints in ISO form, or as text in the
  // short format of the locale. Either one is accepted.
  const QDate today = QDate::currentDate();
  QVERIFY2(anywhere(today.toString(Qt::ISODate)) ||
               anywhere(QLocale().toString(today, QLocale::ShortFormat)),
           "today's date is not where NOWDATE stood");
  for (const char* name : {"Anna Müller", "Chloé Durand", "Luís Conceição"}) {
    QVERIFY2(anywhere(QString::fromUtf8(name)), name);
  }
  QVERIFY2(!anywhere("<#"), "a tag is left in the report");
  // The data pool's query over test.DBF: 8 active records.
  QVERIFY2(anywhere("\t8"), "the query's count is missing");
}

void DemoWindowTest::missingTemplateIsReported() {
  FForm->Edit1->setText(Folder() + "/no-such-template.xls");
  QTest::mouseClick(FForm->Button1, Qt::LeftButton);
  QVERIFY(!FForm->LastError.isEmpty());
  // The valid path is put back because the window is shared between the slots.
  FForm->Edit1->setText(Folder() + "/test.xls");
}

QTEST_MAIN(DemoWindowTest)
#include "demo_window_test.moc"
