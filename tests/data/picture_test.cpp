// Picture objects: recognising image files, their sizes, and saving them unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "data/test_support.h"
#include "support/expect_throw.h"
#include "tabulon/data/picture.h"

namespace tabulon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes the start of a PNG only: the signature, the length and type of IHDR, and its 13 bytes of
// data. There is no checksum and no pixel data, so the tests that use it rely on reading no
// further than this header.
Bytes Png(std::uint32_t w, std::uint32_t h) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  b.insert(b.end(), {8, 6, 0, 0, 0});
  return b;
}

// The APP0 length of 4 counts its own two bytes, so 'J' and 'F' are all there is to skip, too
// little for a JFIF density. The frame header announces 17 bytes but ends after the width, so the
// size must be taken from a cut segment.
Bytes Jpeg() {
  // SOI, an APP0 segment to skip, fill bytes, then SOF0 with height 480 and width 640.
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0xFF, 0xFF,
          0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03};
}

// 54 bytes are the file header of 14 and an info header of 40. A larger headerSize is only written
// into its field; the array does not grow with it.
Bytes Bmp(std::int32_t w, std::int32_t h, std::uint32_t headerSize = 40, std::int32_t perMetreX = 0,
          std::int32_t perMetreY = 0) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  // BMP stores numbers with the lowest byte first.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  put32(14, headerSize);
  // The core header holds 16-bit sizes at offsets 18 and 20, the later headers 32-bit ones at 18
  // and 22. A width of 300 is 2C 01 in the first and 2C 01 00 00 in the second.
  if (headerSize == 12) {
    b[18] = static_cast<std::uint8_t>(w);
    b[19] = static_cast<std::uint8_t>(w >> 8);
    b[20] = static_cast<std::uint8_t>(h);
    b[21] = static_cast<std::uint8_t>(h >> 8);
  } else {
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
  }
  // Where the info header keeps its pixels per metre; the core header ends before them.
  put32(38, static_cast<std::uint32_t>(perMetreX));
  put32(42, static_cast<std::uint32_t>(perMetreY));
  return b;
}

// SOI, a JFIF APP0 segment with the given density unit and densities, then a baseline
// frame header of 1200 x 300 pixels.
Bytes JfifJpeg(std::uint8_t unit, std::uint16_t dx, std::uint16_t dy) {
  // The segment length of 16 is 2 for itself, 5 for "JFIF" with its zero, 2 for the version, 1 for
  // the unit, 4 for the densities and 2 for an empty thumbnail.
  Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, unit};
  for (std::uint16_t v : {dx, dy}) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  // Two zeros for the thumbnail end the APP0 segment. In the frame header the height comes before
  // the width: 01 2C is 300, 04 B0 is 1200.
  b.insert(b.end(), {0, 0, 0xFF, 0xC0, 0, 17, 8, 0x01, 0x2C, 0x04, 0xB0});
  // The zeros more than fill the rest of the 17 bytes that the frame header announces.
  b.resize(b.size() + 12, 0);
  return b;
}

// Works on its own copy. An n beyond the size would append zeros instead of cutting.
Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

Bytes Tiff(bool bigEndian) {
  // Header, then a directory of two entries: width 300 as SHORT, height 200 as LONG.
  if (bigEndian) {
    // A SHORT takes the first two bytes of the four-byte value field in either byte order. Here
    // the width is 01 2C 00 00; read as a LONG it would be 19660800 and not 300.
    return {'M', 'M',  0,    0x2A, 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0, 0,
            1,   0x01, 0x2C, 0,    0, 1, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0xC8};
  }
  return {'I', 'I',  0x2A, 0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0,    1, 0, 0,
          0,   0x2C, 0x01, 0, 0, 1, 1, 4, 0, 1, 0, 0, 0, 0xC8, 0, 0, 0};
}

TEST(DataPictureTest, HeadersGiveFormatAndSize) {
  struct Case {
    const char* Name;
    Bytes Data;
    PictureFormat Format;
    int Width;
    int Height;
    // 96 is what the reader reports when a file gives no usable resolution, so a case names a DPI
    // only where one is expected from the file.
    double DpiX = 96;
    double DpiY = 96;
  };
  Bytes notIhdr = Png(120, 45);
  // Offset 12 is the first letter of the chunk type, after 8 bytes of signature and 4 of length.
  // The signature still says PNG, but the size may no longer be trusted.
  notIhdr[12] = 'i';
  // A whole signature fixes the format even when the size cannot be read, which is then 0 x 0. BMP
  // resolution is per metre, so 11811 * 0.0254 gives about 300 DPI, and a zero or negative value
  // in one direction puts both back to 96. A JFIF density counts only with unit 1 and two nonzero
  // values. The smallest 32-bit height has no positive counterpart in an int and gives 0.
  const Case cases[] = {
      {"png", Png(120, 45), PictureFormat::Png, 120, 45},
      {"png cut short", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PictureFormat::Png, 0,
       0},
      {"png cut inside IHDR", Cut(Png(1, 1), 20), PictureFormat::Png, 0, 0},
      {"png whose first chunk is no IHDR", notIhdr, PictureFormat::Png, 0, 0},
      {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0x20, 0x01, 0x10, 0x00}, PictureFormat::Gif, 288,
       16},
      {"bmp", Bmp(64, 32), PictureFormat::Bmp, 64, 32},
      {"bmp top-down", Bmp(64, -32), PictureFormat::Bmp, 64, 32},
      {"bmp core header", Bmp(300, 2, 12), PictureFormat::Bmp, 300, 2},
      {"bmp 300 dpi", Bmp(64, 32, 40, 11811, 3937), PictureFormat::Bmp, 64, 32, 11811 * 0.0254,
       3937 * 0.0254},
      {"bmp v5 header", Bmp(64, 32, 124, 3780, 3780), PictureFormat::Bmp, 64, 32, 3780 * 0.0254,
       3780 * 0.0254},
      {"bmp core header has no resolution", Bmp(300, 2, 12, 11811, 11811), PictureFormat::Bmp, 300,
       2},
      {"bmp negative resolution", Bmp(64, 32, 40, -11811, 11811), PictureFormat::Bmp, 64, 32},
      {"bmp one resolution zero", Bmp(64, 32, 40, 0, 11811), PictureFormat::Bmp, 64, 32},
      {"bmp height beyond int", Bmp(64, std::numeric_limits<std::int32_t>::min()),
       PictureFormat::Bmp, 64, 0},
      {"jpeg", Jpeg(), PictureFormat::Jpeg, 640, 480},
      {"jpeg jfif 300 x 150 dpi", JfifJpeg(1, 300, 150), PictureFormat::Jpeg, 1200, 300, 300, 150},
      {"jpeg jfif dots per cm", JfifJpeg(2, 118, 118), PictureFormat::Jpeg, 1200, 300},
      {"jpeg jfif aspect ratio only", JfifJpeg(0, 1, 1), PictureFormat::Jpeg, 1200, 300},
      {"jpeg jfif zero density", JfifJpeg(1, 0, 300), PictureFormat::Jpeg, 1200, 300},
      {"jpeg cut inside jfif", Cut(JfifJpeg(1, 300, 300), 14), PictureFormat::Jpeg, 0, 0},
      {"tiff little-endian", Tiff(false), PictureFormat::Tiff, 300, 200},
      {"tiff big-endian", Tiff(true), PictureFormat::Tiff, 300, 200},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, PictureFormat::Unknown, 0, 0},
      {"empty", Bytes{}, PictureFormat::Unknown, 0, 0},
      {"MM without 2A", Bytes{'M', 'M', 0, 0}, PictureFormat::Unknown, 0, 0},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be null, so the reader has to go by the size first.
    const ImageInfo info = ReadImageInfo(c.Data.data(), c.Data.size());
    EXPECT_EQ(info.Format, c.Format) << c.Name;
    EXPECT_EQ(info.Width, c.Width) << c.Name;
    EXPECT_EQ(info.Height, c.Height) << c.Name;
    EXPECT_DOUBLE_EQ(info.DpiX, c.DpiX) << c.Name;
    EXPECT_DOUBLE_EQ(info.DpiY, c.DpiY) << c.Name;
  }
  // The extension includes its dot, and an unknown format gives an empty string, not a null
  // pointer.
  EXPECT_STREQ(PictureFormatExtension(PictureFormat::Jpeg), ".jpg");
  EXPECT_STREQ(PictureFormatExtension(PictureFormat::Unknown), "");
}

// Gives each test a fresh folder. The process id keeps test programs that run side by side apart;
// tests within one program share the name, so TearDown() must remove the folder before the next
// one starts.
class DataPictureFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("tabulon_picture_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(DataPictureFileTest, SavesItselfInItsOwnFormat) {
  const Bytes png = Png(10, 20);
  const auto source = FDir / "in.png";
  // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
  // LoadFromFile() reads them.
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  Picture picture;
  EXPECT_TRUE(picture.Empty());
  picture.LoadFromFile(source);
  EXPECT_EQ(picture.Format(), PictureFormat::Png);
  EXPECT_EQ(picture.Width(), 10);
  EXPECT_EQ(picture.Height(), 20);

  // The engine saves pictures under a ".tmp" name; the bytes stay a PNG.
  const auto target = FDir / "out.tmp";
  picture.SaveToFile(target);
  std::ifstream in(target, std::ios::binary);
  const std::string saved(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(saved, std::string(png.begin(), png.end()));

  const Bytes jpeg = Jpeg();
  std::istringstream stream(std::string(jpeg.begin(), jpeg.end()));
  // Loading into a picture that already holds one replaces both its format and its size.
  picture.LoadFromStream(stream);
  EXPECT_EQ(picture.Format(), PictureFormat::Jpeg);
  EXPECT_EQ(picture.Width(), 640);
}

TEST_F(DataPictureFileTest, BadInputLeavesThePictureAsItWas) {
  Picture picture;
  // The refusal must come before the file is opened for writing, or an empty file would stay
  // behind.
  EXPECT_THROW_MSG(picture.SaveToFile(FDir / "empty.png"), DataError,
                   "Cannot save an empty picture");
  EXPECT_FALSE(std::filesystem::exists(FDir / "empty.png"));

  // A valid picture first, so that the failed loads below have something they could damage.
  picture.LoadFromBytes(Png(3, 4));
  const auto text = FDir / "note.txt";
  std::ofstream(text) << "not an image";
  EXPECT_THROW_MSG(picture.LoadFromFile(text), DataError,
                   "'" + text.string() + "' is not a picture of a known format");
  EXPECT_THROW_MSG(picture.LoadFromFile(FDir / "missing.png"), DataError,
                   "Cannot open file '" + (FDir / "missing.png").string() +
                       "': No such file or directory");
  EXPECT_THROW_MSG(picture.LoadFromBytes(Bytes{1, 2, 3}), DataError,
                   "Data is not a picture of a known format");
  // Still the 3 x 4 PNG after three failed loads: new data may replace the old only once it has
  // been recognised.
  EXPECT_EQ(picture.Format(), PictureFormat::Png);
  EXPECT_EQ(picture.Width(), 3);
  // Saving does not create the missing folder "no".
  EXPECT_THROW_MSG(picture.SaveToFile(FDir / "no" / "dir.png"), DataError,
                   "Cannot create file '" + (FDir / "no" / "dir.png").string() +
                       "': No such file or directory");
}

} // namespace
} // namespace tabulon
