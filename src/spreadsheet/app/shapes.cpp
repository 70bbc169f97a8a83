// Shapes: pictures and text boxes of a worksheet, and the characters of a text box.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "spreadsheet/app/objects.h"
#include "spreadsheet/app/picture_file.h"
#include "spreadsheet/io/package_limits.h"
#include "tabulon/data/picture.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::app {
namespace {

using ShapeData = std::shared_ptr<model::Shape>;

// Byte offsets of code points `start` (1-based) and on, `count` of them.
std::pair<std::size_t, std::size_t> CodePointSpan(const std::string& text, std::size_t start,
                                                  std::size_t count) {
  // The loop counts every byte that does not continue a UTF-8 sequence. It runs one step past the
  // last byte, so the end of the text is a boundary too. For "aéb" (4 bytes) with start 2 and
  // count 1, begin becomes 1 and end becomes 3, the two bytes of "é". A start beyond the text
  // leaves both at text.size(), an empty span at the end.
  std::size_t index = 0;
  std::size_t begin = text.size();
  std::size_t end = text.size();
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, so no boundary falls there and a span
    // cannot split a character.
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      continue;
    }
    ++index;
    if (index == start) {
      begin = i;
    }
    // With count 0 this holds in the same pass as the test above, which gives an empty span at
    // start.
    if (index == start + count) {
      end = i;
      break;
    }
  }
  // Matters for a start of 0, which no index matches: begin would stay at the end of the text
  // while end may lie before it.
  if (begin > end) {
    begin = end;
  }
  return {begin, end};
}

// Gives the name used in AddPicture's message about a picture that is cut short.
const char* FormatName(PictureFormat format) {
  switch (format) {
  case PictureFormat::Png: return "PNG";
  case PictureFormat::Jpeg: return "JPEG";
  case PictureFormat::Gif: return "GIF";
  case PictureFormat::Bmp: return "BMP";
  case PictureFormat::Tiff: return "TIFF";
  case PictureFormat::Unknown: break;
  }
  return "unknown";
}

// A run of characters in a text box, kept as the requested code point positions and not as bytes.
// Each call works out the bytes anew from the current text, so edits made through other objects
// are seen. Start and Length stay as given, even after SetText changes how long the text is.
class CharactersImpl : public am::Characters {
public:
  CharactersImpl(StatePtr state, BookPtr book, ShapeData shape, std::size_t start,
                 std::size_t count)
      : FState(std::move(state)), FBook(std::move(book)), FShape(std::move(shape)), Start(start),
        Length(count) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    const auto [b, e] = Span();
    // Counts what the span really covers: a length reaching past the end of the text yields the
    // smaller number.
    return static_cast<int>(Utf8Length(FShape->Text.substr(b, e - b)));
  }
  std::string Text() const override {
    const auto [b, e] = Span();
    return FShape->Text.substr(b, e - b);
  }
  void SetText(const std::string& value) override {
    const auto [b, e] = Span();
    // An empty span turns the replacement into an insertion: on "abc", start 4 and length 0 give
    // bytes 3 to 3, so the value is appended.
    FShape->Text.replace(b, e - b, value);
    FBook->SetSaved(false);
  }

private:
  // Every access to the text goes through here. FShape keeps the data in memory after the shape is
  // deleted, so the Alive flag, not the pointer, tells whether it may still be used.
  std::pair<std::size_t, std::size_t> Span() const {
    FState->CheckBook(*FBook, "Characters");
    if (!FShape->Alive) {
      throw am::Error("Characters: the shape \"" + FShape->Name + "\" has been deleted");
    }
    return CodePointSpan(FShape->Text, Start, Length);
  }
  StatePtr FState;
  BookPtr FBook;
  ShapeData FShape;
  std::size_t Start;
  std::size_t Length;
};

// A handle to one shape. Several handles, as well as the selection, can share the same data, so a
// change through one shows in the others. FSheet is a plain pointer that does not keep the sheet
// alive; methods call Data, which checks the book, before they use it.
class ShapeImpl : public am::Shape {
public:
  ShapeImpl(StatePtr state, BookPtr book, model::Worksheet& sheet, ShapeData shape)
      : FState(std::move(state)), FBook(std::move(book)), FSheet(&sheet), FShape(std::move(shape)) {
  }
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override { return Data("Shape.Name").Name; }
  void SetName(const std::string& value) override {
    Data("Shape.Name").Name = value;
    FBook->SetSaved(false);
  }
  int Type() const override {
    // Any kind other than Picture is reported as a text box.
    return Data("Shape.Type").What == model::Shape::Kind::Picture ? am::msoPicture : am::msoTextBox;
  }
  void Select(std::optional<bool>) override {
    // Called only for its checks; the result is not needed.
    Data("Shape.Select");
    CheckActiveSheet(*FState, *FSheet, "Shape.Select");
    FState->Selection = AppState::Selected{FBook, FSheet, {}, FShape};
  }
  void Delete() override {
    model::Shape& d = Data("Shape.Delete");
    auto& shapes = FSheet->Shapes();
    // Erasing drops the sheet's reference only. FShape still holds the data, so d stays valid for
    // the line below.
    shapes.erase(std::remove(shapes.begin(), shapes.end(), FShape), shapes.end());
    // Seen by every other handle and character run on this shape, whose next checked call then
    // throws.
    d.Alive = false;
    // The selection holds its own reference to the shape and would otherwise keep pointing at a
    // deleted one.
    if (FState->Selection && FState->Selection->Shape == FShape) {
      FState->Selection.reset();
    }
    FBook->SetSaved(false);
  }
  double Left() const override { return Data("Shape.Left").Left; }
  void SetLeft(double points) override { Data("Shape.Left").Left = points; }
  double Top() const override { return Data("Shape.Top").Top; }
  void SetTop(double points) override { Data("Shape.Top").Top = points; }
  double Width() const override { return Data("Shape.Width").Width; }
  // Size throws before the assignment happens, so a refused value leaves the old width in place.
  void SetWidth(double points) override { Size("Shape.Width", points).Width = points; }
  double Height() const override { return Data("Shape.Height").Height; }
  void SetHeight(double points) override { Size("Shape.Height", points).Height = points; }
  void ScaleHeight(double factor, std::optional<int> relative, std::optional<int> scale) override {
    Scale("Shape.ScaleHeight", factor, relative, scale);
  }
  void ScaleWidth(double factor, std::optional<int> relative, std::optional<int> scale) override {
    Scale("Shape.ScaleWidth", factor, relative, scale);
  }
  am::CharactersPtr Characters(std::optional<int> start, std::optional<int> length) override {
    model::Shape& d = Data("Shape.Characters");
    if (d.What != model::Shape::Kind::TextBox) {
      throw am::Error("Shape.Characters: the shape \"" + d.Name + "\" holds no text");
    }
    if (start && *start < 1) {
      throw am::Error("Shape.Characters: start " + std::to_string(*start) + " must be at least 1");
    }
    if (length && *length < 0) {
      throw am::Error("Shape.Characters: length " + std::to_string(*length) +
                      " must not be negative");
    }
    const auto from = static_cast<std::size_t>(start.value_or(1));
    // Without a length the run reaches to the end of the text. Half of npos is larger than any
    // real text, yet leaves room for CodePointSpan to add start without wrapping around to a small
    // number.
    const std::size_t count = length ? static_cast<std::size_t>(*length) : std::string::npos / 2;
    return std::make_shared<CharactersImpl>(FState, FBook, FShape, from, count);
  }
  am::RangePtr TopLeftCell() override {
    const model::Shape& d = Data("Shape.TopLeftCell");
    // The cell is looked up from the current position on each call and is not stored with the
    // shape.
    return MakeRange(FState, FBook, *FSheet, CellRect::Of(FSheet->CellAtPoint(d.Left, d.Top)));
  }

private:
  // The gate to the shape's data: checks the book, then that the shape is not deleted. `member`
  // names the caller in the error text.
  model::Shape& Data(const char* member) const {
    FState->CheckBook(*FBook, member);
    if (!FShape->Alive) {
      throw am::Error(std::string(member) + ": the shape \"" + FShape->Name +
                      "\" has been deleted");
    }
    return *FShape;
  }
  model::Shape& Size(const char* member, double points) {
    model::Shape& d = Data(member);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused as well.
    if (!(points >= 0)) {
      throw am::Error(std::string(member) + ": the size of \"" + d.Name +
                      "\" must not be negative");
    }
    FBook->SetSaved(false);
    return d;
  }
  // Shared by ScaleHeight and ScaleWidth. It changes the size first, then moves the corner so that
  // the chosen point of the shape stays where it was.
  void Scale(const char* member, double factor, std::optional<int> relative,
             std::optional<int> scale) {
    model::Shape& d = Data(member);
    if (!(factor >= 0)) {
      throw am::Error(std::string(member) + ": the factor for \"" + d.Name +
                      "\" must not be negative");
    }
    const bool original = relative.value_or(am::msoFalse) == am::msoTrue;
    const bool picture = d.What == model::Shape::Kind::Picture;
    if (original && !picture) {
      throw am::Error(std::string(member) + ": only pictures scale to their own size (\"" + d.Name +
                      "\")");
    }
    // The member name also selects the side to scale, so changing the string passed by ScaleHeight
    // would change the behaviour and not just the message.
    const bool height = std::string_view(member) == "Shape.ScaleHeight";
    const double oldW = d.Width;
    const double oldH = d.Height;
    // Pictures keep their proportions: scaling one side scales the other with it.
    if (original) {
      d.Height = d.OriginalHeight * factor;
      d.Width = d.OriginalWidth * factor;
    } else if (picture) {
      d.Height *= factor;
      d.Width *= factor;
    } else if (height) {
      d.Height *= factor;
    } else {
      d.Width *= factor;
    }
    // k is the share of the growth that goes to the top and left. With Top 100 and Height 40
    // scaled by 1.5, the height grows by 20: from the middle Top becomes 90 and the centre stays
    // at 120, from the bottom right Top becomes 80 and the lower edge stays at 140. Any other
    // value keeps the top left corner.
    const int from = scale.value_or(am::msoScaleFromTopLeft);
    const double k = from == am::msoScaleFromMiddle        ? 0.5
                     : from == am::msoScaleFromBottomRight ? 1.0
                                                           : 0.0;
    d.Top -= (d.Height - oldH) * k;
    d.Left -= (d.Width - oldW) * k;
    FBook->SetSaved(false);
  }

  StatePtr FState;
  BookPtr FBook;
  model::Worksheet* FSheet;
  ShapeData FShape;
};

// The shapes of one sheet. It holds no list of its own but reads the sheet's each time, and hands
// out a new handle per call.
class ShapesImpl : public am::Shapes {
public:
  ShapesImpl(StatePtr state, BookPtr book, model::Worksheet& sheet)
      : FState(std::move(state)), FBook(std::move(book)), FSheet(&sheet) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    FState->CheckBook(*FBook, "Shapes.Count");
    return static_cast<int>(FSheet->Shapes().size());
  }
  am::ShapePtr Item(int index) override {
    FState->CheckBook(*FBook, "Shapes.Item");
    if (index < 1 || index > Count()) {
      throw am::Error("Shapes.Item: sheet \"" + FSheet->Name() + "\" has no shape " +
                      std::to_string(index) + " (it has " + std::to_string(Count()) + ")");
    }
    // Callers count from 1, the list from 0. Deleting a shape lowers the index of those behind it.
    return MakeShape(FState, FBook, *FSheet, FSheet->Shapes()[static_cast<std::size_t>(index - 1)]);
  }
  am::ShapePtr Item(const std::string& name) override {
    FState->CheckBook(*FBook, "Shapes.Item");
    // ASCII letters match in either case. Names need not be unique, as SetName accepts any; the
    // first match in list order wins.
    for (const ShapeData& d : FSheet->Shapes()) {
      if (AsciiUpperCase(d->Name) == AsciiUpperCase(name)) {
        return MakeShape(FState, FBook, *FSheet, d);
      }
    }
    throw am::Error("Shapes.Item: sheet \"" + FSheet->Name() + "\" has no shape named \"" + name +
                    "\"");
  }
  am::ShapePtr AddPicture(const std::string& filename, int, int, double left, double top,
                          double width, double height) override {
    FState->CheckBook(*FBook, "Shapes.AddPicture");
    std::error_code ec;
    std::ifstream in;
    // A folder opens as a stream here and reads as empty; it is no file to take.
    if (!std::filesystem::is_directory(filename, ec)) {
      in.open(filename, std::ios::binary);
    }
    if (!in.is_open() || !in) {
      throw am::Error("Shapes.AddPicture: cannot open \"" + filename + "\"");
    }
    // The picture becomes one part of the package, which must stay readable.
    const std::uint64_t limit = io::PackageLimits{}.MaxEntrySize;
    // The size is compared before the bytes are read, so a file found too large is not loaded into
    // memory.
    const auto size = std::filesystem::file_size(filename, ec);
    if (!ec && size > limit) {
      throw am::Error("Shapes.AddPicture: \"" + filename + "\" exceeds the limit of " +
                      std::to_string(limit) + " bytes of a picture");
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const ImageInfo info = ReadImageInfo(bytes.data(), bytes.size());
    // A picture without width or height is refused with the same message as an unknown format.
    if (info.Format == PictureFormat::Unknown || info.Width == 0 || info.Height == 0) {
      throw am::Error("Shapes.AddPicture: \"" + filename +
                      "\" is not a PNG, JPEG, GIF, BMP or TIFF picture");
    }
    if (!IsWholePicture(info.Format, bytes.data(), bytes.size())) {
      throw am::Error("Shapes.AddPicture: \"" + filename + "\" is cut short: the " +
                      FormatName(info.Format) + " picture does not end in the file");
    }
    // All checks on the file lie above, so a refused file takes no shape id and leaves the sheet
    // as it was.
    auto d = std::make_shared<model::Shape>();
    d->What = model::Shape::Kind::Picture;
    d->Id = FSheet->NextShapeId();
    d->Name = "Picture " + std::to_string(d->Id);
    d->Image = std::move(bytes);
    d->Format = info.Format;
    // Points are 1/72 inch; the header's resolution says how many pixels an inch holds.
    d->OriginalWidth = info.Width * 72.0 / info.DpiX;
    // For example, 300 pixels at 150 per inch are 2 inches, or 144 points.
    d->OriginalHeight = info.Height * 72.0 / info.DpiY;
    d->Left = left;
    d->Top = top;
    // A negative value asks for the picture's own size, separately for each side: width -1 with
    // height 50 takes the own width and a height of 50. Zero is kept as given.
    d->Width = width < 0 ? d->OriginalWidth : width;
    d->Height = height < 0 ? d->OriginalHeight : height;
    // Saved with its top-left cell and its own size: it moves with that cell.
    d->Placement = formula::Placement::Move;
    FSheet->Shapes().push_back(d);
    FBook->SetSaved(false);
    return MakeShape(FState, FBook, *FSheet, d);
  }
  am::ShapePtr AddTextbox(int, double left, double top, double width, double height) override {
    FState->CheckBook(*FBook, "Shapes.AddTextbox");
    // A text box has no size of its own to fall back on, so negative values, and NaN, are errors
    // here and not a request for a default.
    if (!(width >= 0 && height >= 0)) {
      throw am::Error("Shapes.AddTextbox: the size must not be negative (sheet \"" +
                      FSheet->Name() + "\")");
    }
    auto d = std::make_shared<model::Shape>();
    d->What = model::Shape::Kind::TextBox;
    d->Id = FSheet->NextShapeId();
    // The number is the shape's id, not its position in the list.
    d->Name = "TextBox " + std::to_string(d->Id);
    d->Left = left;
    d->Top = top;
    d->Width = width;
    d->Height = height;
    FSheet->Shapes().push_back(d);
    FBook->SetSaved(false);
    return MakeShape(FState, FBook, *FSheet, d);
  }

private:
  StatePtr FState;
  BookPtr FBook;
  model::Worksheet* FSheet;
};

} // namespace

// The sheet is passed by reference but kept as a plain pointer, so it must outlive the use of the
// returned object.
am::ShapesPtr MakeShapes(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet) {
  return std::make_shared<ShapesImpl>(state, book, sheet);
}

// Wraps existing data and adds nothing to the sheet. Two calls for one shape return different
// objects over the same data, so compare the data, as Delete does with the selection, and not the
// handles.
am::ShapePtr MakeShape(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet,
                       const std::shared_ptr<model::Shape>& shape) {
  return std::make_shared<ShapeImpl>(state, book, sheet, shape);
}

} // namespace tabulon::spreadsheet::app
