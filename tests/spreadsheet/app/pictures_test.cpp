// Pictures placed through the object model as the report engine places them (at the
// selected cell, scaled to their own size, the row grown to them), saved, and read back
// by openpyxl and by LibreOffice; files that hold no whole picture are refused and leave
// nothing in the package.
#include <gtest/gtest.h>

#include "spreadsheet/io/package_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/package.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::app {
namespace {

namespace am = tabulon::automation;
namespace fs = std::filesystem;

std::string Picture(const std::string& name) {
  return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/pictures/" + name;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tabulon-pictures-XXXXXX").string();
    FPath = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  const fs::path& Path() const { return FPath; }

private:
  fs::path FPath;
};

std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const am::Error& e) {
    return e.what();
  }
  return "no error";
}

// The pictures of tests/fixtures/pictures, their own size in points (pixels at 96 dpi
// unless the file says otherwise) and the cell each is placed at.
struct PlacedPicture {
  const char* File;
  const char* Cell;
  int Col; // 0-based, as the drawing counts
  int Row;
  double Width;
  double Height;
  const char* Format; // as Pillow names it
};

const PlacedPicture kPictures[] = {
    {"rgb_40x30.png", "B2", 1, 1, 30, 22.5, "PNG"},
    {"jpeg_64x48_72dpi.jpg", "C4", 2, 3, 64, 48, "JPEG"},
    {"gif_50x20.gif", "B6", 1, 5, 37.5, 15, "GIF"},
    {"bmp_8x4.bmp", "D8", 3, 7, 6, 3, "BMP"},
    {"tiff_12x6.tif", "A10", 0, 9, 9, 4.5, "TIFF"},
};

// What the report engine does to place a picture file at the selected cell.
am::ShapePtr PlaceAtSelection(const am::ApplicationPtr& app, const am::WorksheetPtr& sheet,
                              const std::string& file) {
  const auto selection = std::dynamic_pointer_cast<am::Range>(app->Selection());
  const am::ShapePtr shape = sheet->Shapes()->AddPicture(
      file, 0, -1, std::lround(selection->Left()), std::lround(selection->Top()), 100, 100);
  shape->Select();
  shape->ScaleHeight(1, am::msoTrue, am::msoScaleFromTopLeft);
  shape->ScaleWidth(1, am::msoTrue, am::msoScaleFromTopLeft);
  const double height = static_cast<double>(std::lround(shape->Height()));
  selection->Select();
  const am::RangePtr first = selection->Cells()->Item(1, 1);
  if (first->RowHeight() < height) {
    first->SetRowHeight(height);
  }
  return shape;
}

bool HaveOpenpyxl() {
  return std::system("/usr/bin/python3 -c 'import openpyxl, PIL' >/dev/null 2>&1") == 0;
}

bool HaveSoffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// Prints one line per picture of the first sheet: the anchor's top-left cell and offsets,
// the drawn size in points, and the picture's format and pixel size as Pillow reads them
// from the stored media.
constexpr const char* kDumpScript = R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = []
for image in ws._images:
    a = image.anchor
    ext = a.pic.spPr.xfrm.ext if a.pic is not None and a.pic.spPr.xfrm is not None else a.ext
    rows.append("%d %d %d %d %.1f %.1f %s %dx%d" % (
        a._from.col, a._from.row, a._from.colOff, a._from.rowOff,
        ext.width / 12700.0, ext.height / 12700.0, image.format.upper(), image.width, image.height))
for r in sorted(rows):
    print(r)
print("freeze", ws.freeze_panes)
for row in (2, 4, 6, 8, 10):
    print("row", row, ws.row_dimensions[row].height)
)PY";

std::string RunDump(const ScratchDir& dir, const std::string& workbook) {
  WriteBytes(dir.File("dump.py"), kDumpScript);
  const std::string out = dir.File("dump.txt");
  const int rc = std::system(("/usr/bin/python3 " + Quote(dir.File("dump.py")) + " " +
                              Quote(workbook) + " >" + Quote(out) + " 2>&1")
                                 .c_str());
  return (rc == 0 ? "" : "failed: ") + ReadBytes(out);
}

class AppPictures : public ::testing::Test {
protected:
  void SetUp() override {
    App = CreateEmbeddedApplication(FormatSettings{});
    Book = App->Workbooks()->Add();
    Sheet = Book->Worksheets()->Item(1);
    Sheet->Activate();
  }
  void TearDown() override { App->Quit(); }
  am::ApplicationPtr App;
  am::WorkbookPtr Book;
  am::WorksheetPtr Sheet;
  ScratchDir Dir;
};

TEST_F(AppPictures, EachFormatComesAtItsOwnSizeAndReadersSeeItThere) {
  for (const PlacedPicture& p : kPictures) {
    SCOPED_TRACE(p.File);
    Sheet->Range(p.Cell)->Select();
    const am::RangePtr cell = Sheet->Range(p.Cell);
    const am::ShapePtr shape = PlaceAtSelection(App, Sheet, Picture(p.File));
    EXPECT_DOUBLE_EQ(shape->Width(), p.Width);
    EXPECT_DOUBLE_EQ(shape->Height(), p.Height);
    EXPECT_DOUBLE_EQ(shape->Left(), cell->Left());
    EXPECT_DOUBLE_EQ(shape->Top(), cell->Top());
    EXPECT_EQ(shape->TopLeftCell()->Address(), cell->Address());
    EXPECT_DOUBLE_EQ(cell->RowHeight(), std::max(15.0, static_cast<double>(std::lround(p.Height))));
    // The selection is the cell again, not the picture.
    EXPECT_TRUE(std::dynamic_pointer_cast<am::Range>(App->Selection()));
  }
  EXPECT_EQ(Sheet->Shapes()->Count(), 5);
  Sheet->Range("B3")->Select();
  App->ActiveWindow()->SetFreezePanes(true);
  const std::string saved = Dir.File("pictures.xlsx");
  Book->SaveAs(saved, am::xlOpenXMLWorkbook);

  // One media part per picture, each with its content type.
  const io::Package package = io::Package::FromFile(saved);
  std::vector<std::string> media;
  for (const std::string& name : package.PartNames()) {
    if (name.rfind("xl/media/", 0) == 0) {
      media.push_back(name.substr(name.rfind('.') + 1) + " " + package.ContentType(name));
    }
  }
  std::sort(media.begin(), media.end());
  EXPECT_EQ(media, (std::vector<std::string>{"bmp image/bmp", "gif image/gif", "jpeg image/jpeg",
                                             "png image/png", "tiff image/tiff"}));

  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl and Pillow is not installed";
  }
  const std::string expected = "0 9 0 0 9.0 4.5 TIFF 12x6\n"
                               "1 1 0 0 30.0 22.5 PNG 40x30\n"
                               "1 5 0 0 37.5 15.0 GIF 50x20\n"
                               "2 3 0 0 64.0 48.0 JPEG 64x48\n"
                               "3 7 0 0 6.0 3.0 BMP 8x4\n"
                               "freeze B3\n"
                               "row 2 23.0\n"
                               "row 4 48.0\n"
                               "row 6 None\n"
                               "row 8 None\n"
                               "row 10 None\n";
  EXPECT_EQ(RunDump(Dir, saved), expected);

  // LibreOffice opens the file with the pictures where they were and saves them again
  // (without a view: a headless conversion keeps no frozen panes of any file); openpyxl
  // reads its copy the same (its anchors count in its own units, so the
  // offsets and sizes are compared to a tenth of a point).
  if (!HaveSoffice()) {
    GTEST_SKIP() << "soffice is not installed";
  }
  fs::create_directory(Dir.Path() / "lo");
  const std::string soffice =
      "soffice -env:UserInstallation=file://" + (Dir.Path() / "profile").string() +
      " --headless --convert-to xlsx:'Calc MS Excel 2007 XML' --outdir " +
      Quote((Dir.Path() / "lo").string()) + " " + Quote(saved) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(soffice.c_str()), 0);
  const std::string again = RunDump(Dir, (Dir.Path() / "lo" / "pictures.xlsx").string());
  std::istringstream lines(again);
  std::string line;
  int pictures = 0;
  while (std::getline(lines, line) && line.rfind("freeze", 0) != 0) {
    std::istringstream in(line);
    int col = 0, row = 0;
    long long colOff = 0, rowOff = 0;
    double width = 0, height = 0;
    std::string format, pixels;
    in >> col >> row >> colOff >> rowOff >> width >> height >> format >> pixels;
    bool known = false;
    for (const PlacedPicture& p : kPictures) {
      if (p.Col == col && p.Row == row) {
        known = true;
        EXPECT_LT(std::abs(colOff), 12700) << line;
        EXPECT_LT(std::abs(rowOff), 12700) << line;
        EXPECT_NEAR(width, p.Width, 0.15) << line;
        EXPECT_NEAR(height, p.Height, 0.15) << line;
      }
    }
    EXPECT_TRUE(known) << line;
    ++pictures;
  }
  EXPECT_EQ(pictures, 5) << again;
}

// A little-endian TIFF of 12 x 6 pixels whose one strip of 216 bytes would lie at offset
// 1000, far beyond the file's end.
std::string TiffWithStripBeyondTheEnd() {
  std::string b("II*\0\x08\0\0\0", 8);
  auto add16 = [&](unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  };
  auto add32 = [&](unsigned v) {
    add16(v & 0xFFFF);
    add16(v >> 16);
  };
  add16(4);
  for (const auto& [tag, value] : {std::pair{256u, 12u}, {257u, 6u}, {273u, 1000u}, {279u, 216u}}) {
    add16(tag);
    add16(4); // LONG
    add32(1);
    add32(value);
  }
  add32(0);
  return b;
}

// Files that are no whole picture: each is refused with the application's error, the
// sheet keeps no shape, and the saved package holds no drawing or media part.
TEST_F(AppPictures, BrokenFilesAreRefusedAndLeaveNoDrawing) {
  const std::string png = ReadBytes(Picture("rgb_40x30.png"));
  const std::string jpeg = ReadBytes(Picture("jpeg_64x48_72dpi.jpg"));
  const std::string gif = ReadBytes(Picture("gif_50x20.gif"));
  const std::string bmp = ReadBytes(Picture("bmp_8x4.bmp"));
  const std::string tiff = ReadBytes(Picture("tiff_12x6.tif"));
  const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);
  struct Broken {
    const char* Name;
    std::string Bytes;
    const char* Says; // after the quoted path
  };
  const std::string notAPicture = " is not a PNG, JPEG, GIF, BMP or TIFF picture";
  const Broken cases[] = {
      {"png-without-end.png", png.substr(0, png.size() - 12),
       " is cut short: the PNG picture does not end in the file"},
      {"png-half.png", png.substr(0, png.size() / 2),
       " is cut short: the PNG picture does not end in the file"},
      {"png-signature-and-garbage.png", pngSignature + std::string(12, 'x'), notAPicture.c_str()},
      {"png-header-only.png", png.substr(0, 33),
       " is cut short: the PNG picture does not end in the file"},
      {"jpeg-half.jpg", jpeg.substr(0, jpeg.size() / 2),
       " is cut short: the JPEG picture does not end in the file"},
      {"jpeg-without-end.jpg", jpeg.substr(0, jpeg.size() - 2),
       " is cut short: the JPEG picture does not end in the file"},
      {"gif-without-trailer.gif", gif.substr(0, gif.size() - 1),
       " is cut short: the GIF picture does not end in the file"},
      {"bmp-rows-missing.bmp", bmp.substr(0, bmp.size() - 10),
       " is cut short: the BMP picture does not end in the file"},
      {"tiff-directory-missing.tif", tiff.substr(0, tiff.size() / 3), notAPicture.c_str()},
      {"tiff-strips-missing.tif", TiffWithStripBeyondTheEnd(),
       " is cut short: the TIFF picture does not end in the file"},
      {"text.png", "plain text, not a picture", notAPicture.c_str()},
      {"empty.png", "", notAPicture.c_str()},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.Name);
    const std::string path = Dir.File(b.Name);
    WriteBytes(path, b.Bytes);
    Sheet->Range("B2")->Select();
    EXPECT_EQ(MessageOf([&] { PlaceAtSelection(App, Sheet, path); }),
              "Shapes.AddPicture: \"" + path + "\"" + b.Says);
  }
  // A file larger than a package part may be (sparse: it takes no room on the disk).
  const std::string huge = Dir.File("huge.png");
  WriteBytes(huge, png);
  const std::uint64_t limit = io::PackageLimits{}.MaxEntrySize;
  fs::resize_file(huge, limit + 1);
  EXPECT_EQ(MessageOf([&] { PlaceAtSelection(App, Sheet, huge); }),
            "Shapes.AddPicture: \"" + huge + "\" exceeds the limit of " + std::to_string(limit) +
                " bytes of a picture");
  EXPECT_EQ(MessageOf([&] { PlaceAtSelection(App, Sheet, Dir.Path().string()); }),
            "Shapes.AddPicture: cannot open \"" + Dir.Path().string() + "\"");
  EXPECT_EQ(Sheet->Shapes()->Count(), 0);
  EXPECT_DOUBLE_EQ(Sheet->Range("B2")->RowHeight(), 15);

  const std::string saved = Dir.File("nothing.xlsx");
  Book->SaveAs(saved, am::xlOpenXMLWorkbook);
  for (const std::string& name : io::Package::FromFile(saved).PartNames()) {
    EXPECT_EQ(name.find("drawing"), std::string::npos) << name;
    EXPECT_EQ(name.find("media"), std::string::npos) << name;
  }
}

} // namespace
} // namespace tabulon::spreadsheet::app
