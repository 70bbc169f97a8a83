// A host's use of the worksheet writer through the shared library and its public header
// alone.
#include <tabulon/biff/excel_file.h>

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

TEST(BiffPublicApiTest, HostWritesAFileThroughTheSharedLibrary) {
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tabulon-biff-host-" + std::to_string(::getpid()) + ".xls");
  {
    tabulon::TExcelFile xl(1252);
    ASSERT_TRUE(xl.OpenFile(path.string()));
    xl.WriteBytesDirect(tabulon::TxlCodePage{.cv1 = 1252}.Bytes());
    xl.WriteString(1, 1, " ", {});
    // The refused call must leave no bytes behind: in the expected file EOF directly follows the
    // String record.
    EXPECT_THROW_MSG(xl.WriteInt(1, 2, 1), tabulon::Error,
                     "Can`t write \"Int\" record after the \"String.\" record!");
    xl.CloseFile();
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  std::filesystem::remove(path);
  // BOF takes 8 bytes, then come the code page (E4 04 is 1252), the String record with a 9-byte
  // body ending in length 1 and the space (20), and the 4 bytes of EOF.
  const std::vector<unsigned char> expected{0x09, 0x08, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00,
                                            0x42, 0x00, 0x02, 0x00, 0xE4, 0x04, 0x04, 0x00,
                                            0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x01, 0x20, 0x0A, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
}
