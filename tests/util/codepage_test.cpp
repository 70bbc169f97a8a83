// Tests of code-page conversion: round trips of real text, replacement of what a page
// cannot hold, cuts that never split a character, and the locale's character set.
#include "tabulon/util/codepage.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty())
      out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct RoundTripCase {
  int CodePage;
  std::string Text;
  std::string Bytes; // as hex
};

TEST(CodePageTest, RealTextRoundTrips) {
  const std::vector<RoundTripCase> cases = {
      {1251, "Привет, мир", "CF F0 E8 E2 E5 F2 2C 20 EC E8 F0"},
      {1251, "Съешь ещё №5", "D1 FA E5 F8 FC 20 E5 F9 B8 20 B9 35"},
      {1252, "Grüße aus Köln", "47 72 FC DF 65 20 61 75 73 20 4B F6 6C 6E"},
      {1252, "déjà vu, œuvre, 5 €", "64 E9 6A E0 20 76 75 2C 20 9C 75 76 72 65 2C 20 35 20 80"},
      {20866, "Привет", "F0 D2 C9 D7 C5 D4"},
      {28591, "Ça va", "C7 61 20 76 61"},
      {932, "日本語", "93 FA 96 7B 8C EA"},
      {936, "中文", "D6 D0 CE C4"},
      {65001, "Grüße 日本", "47 72 C3 BC C3 9F 65 20 E6 97 A5 E6 9C AC"},
      {1252, "plain ascii", "70 6C 61 69 6E 20 61 73 63 69 69"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.CodePage) + ": " + c.Text);
    const std::string bytes = Utf8ToCodePage(c.Text, c.CodePage);
    EXPECT_EQ(Hex(bytes), c.Bytes);
    EXPECT_EQ(CodePageToUtf8(bytes, c.CodePage), c.Text);
  }
}

struct ReplaceCase {
  int CodePage;
  std::string Text;
  std::string Expected;
};

TEST(CodePageTest, UnmappableAndInvalidInputBecomeQuestionMarks) {
  const std::vector<ReplaceCase> cases = {
      {1252, "Ж and 日", "? and ?"},
      {1251, "€ü", "\x88?"},                   // the euro sign exists in 1251, ü does not
      {1252, "smile \U0001F600!", "smile ?!"}, // a four-byte character is one '?'
      {932, "aЖ日", "a\x84\x47\x93\xFA"},      // Cyrillic exists in 932
      {932, "a\u00E9b", "a?b"},
      {1252,
       "a\xFF"
       "b",
       "a?b"}, // a byte that starts nothing
      {1252,
       "a\xE2\x82"
       "b",
       "a?b"},                       // a truncated sequence is one character
      {1252, "a\xE2\x82", "a?"},     // ... also at the end
      {1252, "\xED\xA0\x80", "???"}, // an encoded surrogate is not a character
      {1252, "\xC0\xAF", "??"},      // nor is an overlong form
      {65001,
       "a\xFF"
       "b\xE2\x82",
       "a?b?"},
      {65001, "\xF4\x90\x80\x80", "????"}, // beyond U+10FFFF
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.CodePage) + ": " + Hex(c.Text));
    EXPECT_EQ(Hex(Utf8ToCodePage(c.Text, c.CodePage)), Hex(c.Expected));
  }
}

struct CutCase {
  int CodePage;
  std::string Text;
  std::size_t MaxBytes;
  std::string Expected;
};

TEST(CodePageTest, CutKeepsWholeCharacters) {
  const std::vector<CutCase> cases = {
      {932, "a日本", 4, "a\x93\xFA"},
      {932, "a日本", 2, "a"},
      {932, "日本", 1, ""},
      {936, "中文", 3, "\xD6\xD0"},
      {949, "한국", 3, "\xC7\xD1"},
      {950, "中文", 1, ""},
      {54936, "a\U0001F600", 4, "a"},
      {65001, "aé", 2, "a"},
      {65001, "日本", 5, "日"},
      {65001,
       "a\xFF"
       "b",
       2, "a?"},
      {1252, "Grüße", 3, "Gr\xFC"},
      {1252, "hello", 3, "hel"}, // the ASCII path cuts as well
      {1252, "abЖc", 3, "ab?"},  // a replacement takes its byte like any character
      {1252, "abc", 0, ""},
      {1258, "\u1EC7", 1, ""}, // Vietnamese ệ is a letter and a mark in 1258
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.CodePage) + ": " + c.Text + " / " + std::to_string(c.MaxBytes));
    EXPECT_EQ(Hex(Utf8ToCodePage(c.Text, c.CodePage, c.MaxBytes)), Hex(c.Expected));
  }
}

// Every cut of a mixed text is the longest whole-character prefix of the full encoding.
TEST(CodePageTest, EveryCutOfDoubleByteTextIsTheLongestWholePrefix) {
  const std::string text = "Ab日本語x中文?é\U0001F600z";
  for (const int codePage : {932, 936, 949, 950, 54936, 65001}) {
    TCodePageEncoder encoder(codePage);
    const std::string full = encoder.Encode(text);
    std::vector<std::size_t> boundaries = {0}; // byte ends of whole characters
    std::string prefix;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t len = 1;
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
        ++len;
      prefix += text.substr(i, len);
      boundaries.push_back(encoder.Encode(prefix).size());
      i += len;
    }
    for (std::size_t max = 0; max <= full.size() + 1; ++max) {
      SCOPED_TRACE(std::to_string(codePage) + " max " + std::to_string(max));
      std::size_t expected = 0;
      for (const std::size_t b : boundaries) {
        if (b <= max)
          expected = b;
      }
      EXPECT_EQ(Hex(encoder.Encode(text, max)), Hex(full.substr(0, expected)));
    }
  }
}

TEST(CodePageTest, UnknownPageIsRejected) {
  for (const int codePage : {0, 12345, 28602, 1200}) {
    EXPECT_THROW_MSG(TCodePageEncoder encoder(codePage), Error,
                     "Code page " + std::to_string(codePage) + " is not supported");
    EXPECT_THROW_MSG(CodePageToUtf8("x", codePage), Error,
                     "Code page " + std::to_string(codePage) + " is not supported");
    EXPECT_EQ(CodePageName(codePage), "");
  }
}

// The copy-through path for ASCII text must agree with what the converter itself does,
// on every page we accept (CP864, for one, has its own percent sign).
TEST(CodePageTest, AsciiPathAgreesWithConverterOnEveryPage) {
  std::vector<int> pages = {437, 850, 852, 855, 857, 860, 861,   862,   863,   864,   865,   866,
                            869, 874, 932, 936, 949, 950, 10000, 20127, 20866, 21866, 54936, 65001};
  for (int cp = 1250; cp <= 1258; ++cp)
    pages.push_back(cp);
  for (int cp = 28591; cp <= 28606; ++cp) {
    if (cp != 28602)
      pages.push_back(cp);
  }
  std::string ascii;
  for (int i = 1; i < 128; ++i)
    ascii += static_cast<char>(i);
  for (const int codePage : pages) {
    SCOPED_TRACE(codePage);
    TCodePageEncoder encoder(codePage);
    TCodePageDecoder decoder(codePage);
    EXPECT_EQ(encoder.CodePage(), codePage);
    // A trailing non-ASCII character sends the text through the converter.
    const std::string viaConverter = encoder.Encode(ascii + "\u00FF");
    EXPECT_EQ(Hex(encoder.Encode(ascii)), Hex(viaConverter.substr(0, ascii.size())));
    const std::string decodedViaConverter = decoder.Decode(ascii + "\xFE");
    EXPECT_EQ(decoder.Decode(ascii), decodedViaConverter.substr(0, decoder.Decode(ascii).size()));
  }
  EXPECT_EQ(Utf8ToCodePage("100%", 864), "100?");
}

TEST(CodePageTest, DecodingReplacesWhatHasNoCharacter) {
  const std::vector<ReplaceCase> cases = {
      {1252,
       "a\x81"
       "b",
       "a\uFFFDb"},                       // a hole in the page
      {932, "a\x81", "a\uFFFD"},          // a lead byte without its second byte
      {1255, "\xF9\xEC\xE5\xED", "שלום"}, // the last letter is held back, not lost
      {1255, "\xF9\xFF\xEC", "ש\uFFFDל"}, // a held letter comes before the hole
      {65001, "ok\xC3", "ok\uFFFD"},
      {65001, "\xE6\x97\xA5\xFF", "日\uFFFD"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.CodePage) + ": " + Hex(c.Text));
    EXPECT_EQ(CodePageToUtf8(c.Text, c.CodePage), c.Expected);
  }
}

// One encoder used for many texts of different lengths gives what fresh ones give.
TEST(CodePageTest, EncoderKeepsNoStateBetweenTexts) {
  const std::vector<std::string> texts = {
      "Длинный текст с буквами и цифрами 12345", "ok", "", "Ж", "日", "Ещё", "a\xFF"};
  TCodePageEncoder encoder(1251);
  TCodePageEncoder moved(std::move(encoder));
  for (const std::string& text : texts) {
    EXPECT_EQ(moved.Encode(text), Utf8ToCodePage(text, 1251)) << text;
    EXPECT_EQ(moved.Encode(text, 3), Utf8ToCodePage(text, 1251, 3)) << text;
  }
}

TEST(CodePageTest, CharsetNamesMapToWindowsNumbers) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"ISO-8859-1", 28591},
      {"ISO_8859-15", 28605},
      {"ISO-8859-12", 0},
      {"CP1252", 1252},
      {"WINDOWS-1251", 1251},
      {"KOI8-R", 20866},
      {"KOI8-U", 21866},
      {"ANSI_X3.4-1968", 20127},
      {"IBM866", 866},
      {"CP1234", 0},
      {"GB18030", 54936},
      {"GBK", 936},
      {"BIG5", 950},
      {"SHIFT_JIS", 932},
      {"EUC-KR", 949},
      {"EUC-JP", 0},
      {"", 0},
      {"CP", 0},
      {"CP99999999999", 0},
  };
  for (const auto& [name, codePage] : cases) {
    EXPECT_EQ(CodePageFromName(name), codePage) << name;
  }
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
  explicit EnvGuard(const char* name) : FName(name) {
    if (const char* value = std::getenv(name))
      FSaved = value;
  }
  ~EnvGuard() {
    if (FSaved) {
      setenv(FName, FSaved->c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }

private:
  const char* FName;
  std::optional<std::string> FSaved;
};

TEST(CodePageTest, SystemCodePageFollowsTheEnvironmentsLocale) {
  const EnvGuard guard("LC_ALL");
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The test process never called setlocale, as a host need not.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetSystemCodePage(), 20127);
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(GetSystemCodePage(), 65001);
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), saved); // left alone
  // A locale that is not installed gives the one in force.
  setenv("LC_ALL", "xx_NOWHERE.KOI8-R", 1);
  EXPECT_EQ(GetSystemCodePage(), CodePageFromName(nl_langinfo(CODESET)));
}

TEST(CodePageTest, DecimalSeparatorOfTheLocaleInForce) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(GetLocaleDecimalSeparator(), ".");
  std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
} // namespace tabulon
