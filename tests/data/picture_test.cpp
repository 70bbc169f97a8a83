// Picture objects: recognising image files, their sizes, and saving them unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "data/test_support.h"
#include "tabulon/data/picture.h"

namespace tabulon {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Png(std::uint32_t w, std::uint32_t h) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  b.insert(b.end(), {8, 6, 0, 0, 0});
  return b;
}

Bytes Jpeg() {
  // SOI, an APP0 segment to skip, fill bytes, then SOF0 with height 480 and width 640.
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0xFF, 0xFF,
          0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03};
}

Bytes Bmp(std::int32_t w, std::int32_t h, std::uint32_t headerSize = 40) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  put32(14, headerSize);
  if (headerSize == 12) {
    b[18] = static_cast<std::uint8_t>(w);
    b[19] = static_cast<std::uint8_t>(w >> 8);
    b[20] = static_cast<std::uint8_t>(h);
    b[21] = static_cast<std::uint8_t>(h >> 8);
  } else {
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
  }
  return b;
}

Bytes Tiff(bool bigEndian) {
  // Header, then a directory of two entries: width 300 as SHORT, height 200 as LONG.
  if (bigEndian) {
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
  };
  const Case cases[] = {
      {"png", Png(120, 45), PictureFormat::Png, 120, 45},
      {"png cut short", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PictureFormat::Png, 0,
       0},
      {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0x20, 0x01, 0x10, 0x00}, PictureFormat::Gif, 288,
       16},
      {"bmp", Bmp(64, 32), PictureFormat::Bmp, 64, 32},
      {"bmp top-down", Bmp(64, -32), PictureFormat::Bmp, 64, 32},
      {"bmp core header", Bmp(300, 2, 12), PictureFormat::Bmp, 300, 2},
      {"jpeg", Jpeg(), PictureFormat::Jpeg, 640, 480},
      {"tiff little-endian", Tiff(false), PictureFormat::Tiff, 300, 200},
      {"tiff big-endian", Tiff(true), PictureFormat::Tiff, 300, 200},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, PictureFormat::Unknown, 0, 0},
      {"empty", Bytes{}, PictureFormat::Unknown, 0, 0},
      {"MM without 2A", Bytes{'M', 'M', 0, 0}, PictureFormat::Unknown, 0, 0},
  };
  for (const Case& c : cases) {
    const ImageInfo info = ReadImageInfo(c.Data.data(), c.Data.size());
    EXPECT_EQ(info.Format, c.Format) << c.Name;
    EXPECT_EQ(info.Width, c.Width) << c.Name;
    EXPECT_EQ(info.Height, c.Height) << c.Name;
  }
  EXPECT_STREQ(PictureFormatExtension(PictureFormat::Jpeg), ".jpg");
  EXPECT_STREQ(PictureFormatExtension(PictureFormat::Unknown), "");
}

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
  picture.LoadFromStream(stream);
  EXPECT_EQ(picture.Format(), PictureFormat::Jpeg);
  EXPECT_EQ(picture.Width(), 640);
}

TEST_F(DataPictureFileTest, BadInputLeavesThePictureAsItWas) {
  Picture picture;
  EXPECT_DATA_ERROR(picture.SaveToFile(FDir / "empty.png"), "Cannot save an empty picture");
  EXPECT_FALSE(std::filesystem::exists(FDir / "empty.png"));

  picture.LoadFromBytes(Png(3, 4));
  const auto text = FDir / "note.txt";
  std::ofstream(text) << "not an image";
  EXPECT_DATA_ERROR(picture.LoadFromFile(text),
                    "'" + text.string() + "' is not a picture of a known format");
  EXPECT_DATA_ERROR(picture.LoadFromFile(FDir / "missing.png"),
                    "Cannot open file '" + (FDir / "missing.png").string() +
                        "': No such file or directory");
  EXPECT_DATA_ERROR(picture.LoadFromBytes(Bytes{1, 2, 3}),
                    "Data is not a picture of a known format");
  EXPECT_EQ(picture.Format(), PictureFormat::Png);
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_DATA_ERROR(picture.SaveToFile(FDir / "no" / "dir.png"),
                    "Cannot create file '" + (FDir / "no" / "dir.png").string() +
                        "': No such file or directory");
}

} // namespace
} // namespace tabulon
