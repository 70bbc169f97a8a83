// The demo window's layout (pixel places of its design) and its handlers.
#include "form1.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <QTime>
#include <QUrl>
#include <algorithm>
#include <exception>

namespace {

// Descriptions and patterns alternate between the bars, so these are three filters; QtFileFilter
// turns them into Qt's form.
const char* const OpenDialogFilter =
    "MS Word documents (*.doc)|*.doc|Text documents (*.txt)|*.txt|All files (*.*)|*.*";

// "MS Sans Serif" at 8 points where it is installed, else the desktop's sans face.
QFont DesignFont() {
  QFont font;
  if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
    font.setFamily(QStringLiteral("MS Sans Serif"));
  } else {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
  }
  // Height -11 of the design: 11-pixel characters, 8 points at 96 dots per inch, so the
  // pixel layout below fits whatever the display's resolution.
  font.setPixelSize(11);
  return font;
}

// Hands the widget back with its own type, so that creating, placing and storing a control is one
// expression. The parent given at creation owns the widget.
template <class W> W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Labels size themselves to their text, as the design's labels do: a face wider than
// the one the design was drawn with must not cut the caption.
QLabel* PlaceLabel(QLabel* label, int left, int top, int width, int height) {
  // The size hint depends on the text and font the label has now, so both must be set before this
  // call. A hint of 60 widens a label of 47 to 60; a hint of 40 leaves it at 47.
  label->setGeometry(left, top, std::max(width, label->sizeHint().width()), height);
  return label;
}

} // namespace

// Takes the parts two at a time: "Images|*.png;*.bmp" becomes "Images (*.png *.bmp)". A
// description that already ends in a parenthesis is kept as it is, and its pattern part goes
// unused.
QString QtFileFilter(const QString& barSeparated) {
  const QStringList parts = barSeparated.split(QLatin1Char('|'));
  QStringList filters;
  // Testing i + 1 drops a last description without a pattern; an empty text splits into one part
  // and so gives an empty result.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt separates the patterns inside the parentheses by spaces, not semicolons.
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt takes the patterns from the last parentheses of each entry.
    if (!description.endsWith(QLatin1Char(')'))) {
      description += QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    filters << description;
  }
  return filters.join(QStringLiteral(";;"));
}

// Builds the controls first, then the data objects, then the report with its handlers, and loads
// the data last. An error from opening the table leaves the constructor, so no window comes up.
TForm1::TForm1(const QString& programFolder, QWidget* parent)
    : QWidget(parent), FProgramFolder(programFolder) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tabulon Demo project"));
  // Set before any child exists: the children inherit this font, and PlaceLabel measures captions
  // with it.
  setFont(DesignFont());
  // The controls sit at fixed pixel places with no layout to move them, so the window must not be
  // resized.
  setFixedSize(645, 222);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  Bevel1 = Place(new QFrame(this), 0, 0, 353, 222);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  // Only the right edge of the frame is drawn: 351 plus 2 is the frame's width of 353.
  auto* bevelLine = Place(new QFrame(Bevel1), 351, 0, 2, 222);
  bevelLine->setFrameShape(QFrame::VLine);
  bevelLine->setFrameShadow(QFrame::Sunken);

  Label3 = PlaceLabel(new QLabel(QStringLiteral("Template:"), this), 8, 7, 47, 13);
  Edit1 = Place(new QLineEdit(this), 8, 24, 201, 21);
  SpeedButton1 = Place(new QToolButton(this), 208, 24, 21, 21);
  SpeedButton1->setText(QStringLiteral("..."));
  SpeedButton1->setAutoRaise(true);
  Button2 = Place(new QPushButton(QStringLiteral("Edit"), this), 240, 19, 32, 29);
  Button1 = Place(new QPushButton(QStringLiteral("Preview"), this), 272, 19, 73, 29);
  Button1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  Label4 = PlaceLabel(new QLabel(QStringLiteral("Table1 ('DS1' dataset):"), this), 8, 56, 108, 13);
  DBGrid1 = Place(new QTableView(this), 8, 80, 225, 129);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid1->verticalHeader()->setDefaultSectionSize(17);
  Label2 = PlaceLabel(new QLabel(QStringLiteral("Custom parameters:"), this), 248, 56, 93, 13);
  m1 = Place(new QPlainTextEdit(this), 240, 80, 105, 129);
  // One name=value pair per line, read again at each Preview.
  m1->setPlainText(QStringLiteral("s=Hello!\ncondition1=1"));

  InfoLabel1 = Place(new QLabel(this), 360, 8, 277, 60);
  InfoLabel2 = PlaceLabel(new QLabel(this), 360, 72, 277, 70);
  InfoLabel3 = PlaceLabel(new QLabel(this), 360, 146, 277, 70);
  for (QLabel* label : {InfoLabel1, InfoLabel2, InfoLabel3}) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  InfoLabel1->setText(QStringLiteral(
      "The grid shows the dBASE table test.DBF. Preview fills the template with it as the "
      "dataset T1, with the custom parameters on the left, and opens the report."));
  InfoLabel2->setText(QStringLiteral(
      "The template's DATAPOOL text box holds a query that runs as SQL on the tables of this "
      "folder; NOWDATE and NOWTIME are filled by the tag handler, any other unknown tag is "
      "removed."));
  InfoLabel3->setText(QStringLiteral("Files: ") + programFolder + QStringLiteral("/test.DBF, ") +
                      programFolder + QStringLiteral("/test.xls"));

  Edit1->setObjectName(QStringLiteral("Edit1"));
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2->setObjectName(QStringLiteral("Button2"));
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  m1->setObjectName(QStringLiteral("m1"));

  OpenDialog1 = new QFileDialog(this, QStringLiteral("Select report template"));
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  // The dialog takes a list of filters, so the joined text is split again at the separators
  // QtFileFilter put in.
  OpenDialog1->setNameFilters(QtFileFilter(QString::fromLatin1(OpenDialogFilter)).split(";;"));
  OpenDialog1->selectFile(QStringLiteral("test.doc"));

  Table1 = std::make_unique<DemoTable>();
  Query1 = std::make_unique<DemoQuery>();
  Query1->SetSQL("SELECT * FROM test WHERE id1=1"); // replaced before every use
  // The model is a child of the window and is deleted with it, after the members holding the table
  // and query are gone; the destructor therefore detaches it first.
  DataSource1 = new DatasetTableModel(this);
  DBGrid1->setModel(DataSource1);
  // While the report walks the table with its controls disabled, the grid stops painting; enabling
  // them turns painting on again.
  connect(DataSource1, &DatasetTableModel::ControlsEnabledChanged, DBGrid1,
          &QWidget::setUpdatesEnabled);
  connect(DataSource1, &DatasetTableModel::CurrentRowChanged, DBGrid1, [this](int row) {
    // Each reload resets the model, which clears the selection, so the current row is selected
    // anew. A row of -1 means there is no current record, and nothing is selected.
    if (row >= 0) {
      DBGrid1->selectRow(row);
    }
  });

  Tabulon1 = std::make_unique<tabulon::TTabulon>();
  Tabulon1->SetSavePrompt(false);
  Tabulon1->SetMarks(tabulon::TKdMarks{});
  Tabulon1->SetSteps(tabulon::TKdSteps::All());
  Tabulon1->SetAggregation(true);
  Tabulon1->SetTableCodePage(0);
  Tabulon1->SetRunMacro(false);
  Tabulon1->SetKeepRowHeights(false);
  Tabulon1->SetShowNullAs(tabulon::nsEmptyString);
  Tabulon1->SetMaxSheets(8);
  // This entry is item 0 of the list; FormCreate gives it its dataset by that index, so it must
  // stay first.
  Tabulon1->DataSetList().Add().SetDSName("T1");
  Tabulon1->OnTag = [this](tabulon::TTabulon& sender, std::string& tagValue) {
    Tabulon1Tag(sender, tagValue);
  };
  // Lets the report run SQL through Query1, which has to exist before the first Preview.
  Tabulon1->OnNeedSQL = [this](tabulon::TTabulon& sender, const std::string& sql,
                               tabulon::Dataset*& result,
                               bool forExec) { Tabulon1NeedSQL(sender, sql, result, forExec); };

  connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  FormCreate();
}

// The model is detached while the table and the grid still exist. The report goes next, before the
// table it refers to and the query its handler uses.
TForm1::~TForm1() {
  // The grid lets go of the table before the table goes.
  DataSource1->SetDataSet(nullptr);
  Tabulon1.reset();
}

// Folder and name must be set before Open, which joins them into the path. The table is open
// before the model gets it, because the model reads records only from an active dataset. The query
// loads the folder only on first use.
void TForm1::FormCreate() {
  Edit1->setText(FProgramFolder + QStringLiteral("/test.xls"));
  Query1->SetDatabaseFolder(FProgramFolder.toStdString());
  Table1->SetDatabaseFolder(FProgramFolder.toStdString());
  Table1->SetTableName("test.DBF");
  Table1->Open();
  Tabulon1->DataSetList().GetDsItem(0).SetDataset(Table1->Dataset());
  DataSource1->SetDataSet(Table1->Dataset());
}

// Cancelling the dialog leaves the path as it was.
void TForm1::SpeedButton1Click() {
  if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    Edit1->setText(OpenDialog1->selectedFiles().constFirst());
  }
}

void TForm1::Button2Click() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Edit1->text()));
}

// Path and values are read from the controls on each click, so edits count from the next Preview
// on. LastError is cleared first and stays empty unless something raises.
void TForm1::Button1Click() {
  LastError.clear();
  try {
    Tabulon1->SetFilename(Edit1->text().toStdString());
    tabulon::StringList values;
    values.SetText(m1->toPlainText().toStdString());
    Tabulon1->SetCustTagValues(values);
    Tabulon1->Preview();
    Query1->Close();
    Query1->SetSQL("");
  } catch (const std::exception& e) {
    // The host framework's default handler: show the message, keep the window.
    LastError = QString::fromStdString(e.what());
    // An unset or empty variable shows the box; any other value keeps an unattended run from
    // waiting on it, with the message still in LastError.
    if (qEnvironmentVariableIsEmpty("TABULON_DEMO_NO_DIALOGS")) {
      QMessageBox::critical(this, windowTitle(), LastError);
    }
  }
}

// Every request shares Query1, so a new one closes the result handed out before. The dataset
// returned still belongs to Query1. Statements run for their effect return none.
void TForm1::Tabulon1NeedSQL(tabulon::TTabulon&, const std::string& SQLstring,
                             tabulon::Dataset*& ResultDataset, bool for_Exec) {
  try {
    Query1->Close();
    Query1->SetSQL(SQLstring);
    if (for_Exec) {
      Query1->ExecSQL();
      ResultDataset = nullptr;
    } else {
      Query1->Open();
      ResultDataset = Query1->Dataset();
    }
  } catch (const std::exception&) {
    // An SQL error does not leave the handler; the report gets a null dataset instead.
    ResultDataset = nullptr;
  }
}

// TagValue brings the tag's name in and carries its replacement out. The comparison uses an
// upper-cased copy, so "NowDate" matches too.
void TForm1::Tabulon1Tag(tabulon::TTabulon&, std::string& TagValue) {
  const QString tag = QString::fromStdString(TagValue).toUpper();
  if (tag == QLatin1String("NOWDATE")) {
    TagValue = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
  } else if (tag == QLatin1String("NOWTIME")) {
    TagValue = QLocale().toString(QTime::currentTime(), QLocale::LongFormat).toStdString();
  } else {
    TagValue.clear();
  }
}
