// Fuzzes the text helpers with arbitrary, often malformed UTF-8: they keep the promises
// of their interface (code-point counts, positions that find what they claim) without
// fault on any bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::ptrdiff_t start = in.ConsumeIntegralInRange<std::ptrdiff_t>(-2, 40);
  const std::ptrdiff_t count = in.ConsumeIntegralInRange<std::ptrdiff_t>(-2, 40);
  const double serial = in.ConsumeFloatingPoint<double>();
  const std::string needle = in.ConsumeRandomLengthString(16);
  const std::string other = in.ConsumeRandomLengthString(16);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::size_t length = tabulon::Utf8Length(text);
  FUZZ_CHECK(tabulon::Utf8Length(tabulon::UpperCase(text)) == length);
  FUZZ_CHECK(tabulon::SameText(text, tabulon::UpperCase(text)));
  const std::string copy = tabulon::Utf8Copy(text, start, count);
  const std::string rest = tabulon::Utf8Delete(text, start, count);
  // Bytes, not code points: joining the two sides of a deleted run can make one code
  // point of two stray bytes of malformed text.
  FUZZ_CHECK(start < 1 ? rest == text : rest.size() + copy.size() == text.size());

  if (std::size_t pos =
          tabulon::Utf8Pos(needle, text, static_cast<std::size_t>(count < 0 ? 0 : count))) {
    FUZZ_CHECK(tabulon::Utf8Copy(text, static_cast<std::ptrdiff_t>(pos),
                                 static_cast<std::ptrdiff_t>(tabulon::Utf8Length(needle))) ==
               needle);
  }
  if (std::size_t pos = tabulon::Utf8PosUpper(needle, text)) {
    FUZZ_CHECK(tabulon::SameText(
        tabulon::Utf8Copy(text, static_cast<std::ptrdiff_t>(pos),
                          static_cast<std::ptrdiff_t>(tabulon::Utf8Length(needle))),
        needle));
  }
  tabulon::ReplaceUpStr(text, needle, other);
  tabulon::WideStringReplace(text, needle, other);
  FUZZ_CHECK(tabulon::ReplaceUpStr(text, "", other) == text);
  std::size_t tagPos = 0;
  std::size_t tagLength = 0;
  tabulon::FindTag(text, needle, other, tagPos, tagLength);
  FUZZ_CHECK(tagPos <= length && tagLength <= length);
  tabulon::GetTextBetween(text, needle, other);
  tabulon::CheckQuery(text);
  tabulon::DateToSQLA(tabulon::TDateTime{serial}, true);
  tabulon::CodePageToUtf8(text, 1252);
  tabulon::Utf8ToCodePage(text, 1251, static_cast<std::size_t>(count < 0 ? 0 : count));
  return 0;
}
