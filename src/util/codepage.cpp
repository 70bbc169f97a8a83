// Code-page conversion through glibc iconv, with a copy-through path for ASCII text and
// our own handling of UTF-8 (65001), where iconv would reject text we must pass through.
#include "tabulon/util/codepage.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>
#include <utility>

#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "util/utf8.h"

namespace tabulon {
namespace {

constexpr int kUtf8CodePage = 65001;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr char kReplacement = '?';
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD"; // U+FFFD

[[noreturn]] void ThrowUnsupported(int codePage) {
  throw Error("Code page " + std::to_string(codePage) + " is not supported");
}

// CP1255 and CP1258 compose base letters with following marks, so iconv may hold back
// the last character until it is told that the input has ended.
bool IsComposingPage(int codePage) {
  return codePage == 1255 || codePage == 1258;
}

iconv_t OpenConverter(const char* to, const char* from, int codePage) {
  iconv_t cd = iconv_open(to, from);
  if (cd == kNoConverter)
    ThrowUnsupported(codePage);
  return cd;
}

// Whether the page holds the ASCII range unchanged, judged from iconv itself: true for
// nearly every page, not for CP864, which has its own percent sign.
bool ProbeAsciiCompatible(iconv_t cd) {
  char ascii[128];
  for (int i = 0; i < 128; ++i)
    ascii[i] = static_cast<char>(i);
  char out[512];
  char* in = ascii;
  std::size_t inLeft = sizeof ascii;
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return r == 0 && outPtr - out == 128 && std::memcmp(out, ascii, 128) == 0;
}

// The longest prefix of `text` that ends on a character boundary and has at most
// maxBytes bytes; the text must be well-formed UTF-8.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text.size();
  std::size_t cut = maxBytes;
  while (cut > 0 && utf8::IsContinuation(static_cast<unsigned char>(text[cut])))
    --cut;
  return cut;
}

// UTF-8 to UTF-8: ill-formed sequences become `replacement`, and the cut keeps whole
// characters (the replacement counting as one).
std::string SanitizeUtf8(std::string_view text, std::size_t maxBytes,
                         std::string_view replacement) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::Decode(text, pos);
    if (!d.Valid)
      break;
    pos += d.Length;
  }
  if (pos == text.size())
    return std::string(text.substr(0, Utf8CutLength(text, maxBytes)));

  if (pos > maxBytes)
    return std::string(text.substr(0, Utf8CutLength(text.substr(0, pos), maxBytes)));
  std::string out(text.substr(0, pos));
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::Decode(text, pos);
    const std::string_view piece = d.Valid ? text.substr(pos, d.Length) : replacement;
    if (out.size() + piece.size() > maxBytes)
      break;
    out += piece;
    pos += d.Length;
  }
  return out;
}

} // namespace

std::string CodePageName(int codePage) {
  switch (codePage) {
  case 437:
  case 850:
  case 852:
  case 855:
  case 857:
  case 860:
  case 861:
  case 862:
  case 863:
  case 864:
  case 865:
  case 866:
  case 869:
  case 874:
  case 932:
  case 936:
  case 949:
  case 950:
  case 1250:
  case 1251:
  case 1252:
  case 1253:
  case 1254:
  case 1255:
  case 1256:
  case 1257:
  case 1258: return "CP" + std::to_string(codePage);
  case 10000: return "MACINTOSH";
  case 20127: return "ANSI_X3.4-1968";
  case 20866: return "KOI8-R";
  case 21866: return "KOI8-U";
  case 54936: return "GB18030";
  case kUtf8CodePage: return "UTF-8";
  default: break;
  }
  // ISO-8859-n is 28590 + n; there is no part 12.
  if (codePage >= 28591 && codePage <= 28606 && codePage != 28602) {
    return "ISO-8859-" + std::to_string(codePage - 28590);
  }
  return {};
}

// --- Encoder --------------------------------------------------------------------------

struct TCodePageEncoder::Impl {
  int CodePage = 0;
  iconv_t Cd = kNoConverter; // none for UTF-8
  bool AsciiCompatible = true;
  bool Composing = false;
  std::string Buffer; // reused output space, so that short texts allocate once

  ~Impl() {
    if (Cd != kNoConverter)
      iconv_close(Cd);
  }
};

TCodePageEncoder::TCodePageEncoder(int codePage) : FImpl(std::make_unique<Impl>()) {
  FImpl->CodePage = codePage;
  const std::string name = CodePageName(codePage);
  if (name.empty())
    ThrowUnsupported(codePage);
  if (codePage == kUtf8CodePage)
    return;
  FImpl->Cd = OpenConverter(name.c_str(), "UTF-8", codePage);
  FImpl->AsciiCompatible = ProbeAsciiCompatible(FImpl->Cd);
  FImpl->Composing = IsComposingPage(codePage);
}

TCodePageEncoder::~TCodePageEncoder() = default;
TCodePageEncoder::TCodePageEncoder(TCodePageEncoder&&) noexcept = default;
TCodePageEncoder& TCodePageEncoder::operator=(TCodePageEncoder&&) noexcept = default;

int TCodePageEncoder::CodePage() const {
  return FImpl->CodePage;
}

std::string TCodePageEncoder::Encode(std::string_view utf8, std::size_t maxBytes) {
  Impl& m = *FImpl;
  if (m.Cd == kNoConverter)
    return SanitizeUtf8(utf8, maxBytes, std::string_view(&kReplacement, 1));
  if (m.AsciiCompatible && utf8::IsAscii(utf8)) {
    return std::string(utf8.substr(0, std::min(utf8.size(), maxBytes)));
  }

  // A code point takes at least one UTF-8 byte and at most four bytes in any page
  // (GB18030), so four times the input always suffices; iconv writes whole characters
  // only, so a smaller space that ends the conversion with E2BIG is exactly the cut.
  const std::size_t capacity = std::min(maxBytes, utf8.size() * 4);
  if (m.Buffer.size() < capacity)
    m.Buffer.resize(capacity);
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* out = m.Buffer.data();
  std::size_t outLeft = capacity;
  while (inLeft > 0) {
    if (iconv(m.Cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
      break;
    if (errno == E2BIG || outLeft == 0)
      break;
    // EILSEQ: a character the page lacks, or ill-formed input; EINVAL: a sequence cut
    // off at the end. Either way one '?' stands for it and the conversion goes on.
    const utf8::Decoded d = utf8::Decode(std::string_view(in, inLeft), 0);
    *out++ = kReplacement;
    --outLeft;
    in += d.Length;
    inLeft -= d.Length;
  }
  if (m.Composing &&
      iconv(m.Cd, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    // No room for what the page still holds: it falls outside the cut.
    iconv(m.Cd, nullptr, nullptr, nullptr, nullptr);
  }
  return std::string(m.Buffer.data(), static_cast<std::size_t>(out - m.Buffer.data()));
}

std::string Utf8ToCodePage(std::string_view utf8, int codePage, std::size_t maxBytes) {
  TCodePageEncoder encoder(codePage);
  return encoder.Encode(utf8, maxBytes);
}

// --- Decoder --------------------------------------------------------------------------

struct TCodePageDecoder::Impl {
  int CodePage = 0;
  iconv_t Cd = kNoConverter; // none for UTF-8
  bool AsciiCompatible = true;
  std::string Buffer;

  ~Impl() {
    if (Cd != kNoConverter)
      iconv_close(Cd);
  }
};

TCodePageDecoder::TCodePageDecoder(int codePage) : FImpl(std::make_unique<Impl>()) {
  FImpl->CodePage = codePage;
  const std::string name = CodePageName(codePage);
  if (name.empty())
    ThrowUnsupported(codePage);
  if (codePage == kUtf8CodePage)
    return;
  FImpl->Cd = OpenConverter("UTF-8", name.c_str(), codePage);
  FImpl->AsciiCompatible = ProbeAsciiCompatible(FImpl->Cd);
}

TCodePageDecoder::~TCodePageDecoder() = default;
TCodePageDecoder::TCodePageDecoder(TCodePageDecoder&&) noexcept = default;
TCodePageDecoder& TCodePageDecoder::operator=(TCodePageDecoder&&) noexcept = default;

int TCodePageDecoder::CodePage() const {
  return FImpl->CodePage;
}

std::string TCodePageDecoder::Decode(std::string_view bytes) {
  Impl& m = *FImpl;
  if (m.Cd == kNoConverter)
    return SanitizeUtf8(bytes, std::string::npos, kReplacementUtf8);
  if (m.AsciiCompatible && utf8::IsAscii(bytes))
    return std::string(bytes);

  // One byte gives at most three UTF-8 bytes in these pages; the space grows anyway
  // should a page ever need more.
  if (m.Buffer.size() < bytes.size() * 3 + 8)
    m.Buffer.resize(bytes.size() * 3 + 8);
  std::size_t used = 0;
  const auto grow = [&m, &used](std::size_t need) {
    if (m.Buffer.size() - used < need)
      m.Buffer.resize(std::max(m.Buffer.size() * 2, used + need));
  };
  // Ends the input so far: a composing page (CP1255, CP1258) writes the letter it holds
  // back in case a mark follows.
  const auto flush = [&m, &used, &grow] {
    for (;;) {
      char* out = m.Buffer.data() + used;
      std::size_t outLeft = m.Buffer.size() - used;
      const std::size_t r = iconv(m.Cd, nullptr, nullptr, &out, &outLeft);
      const int err = errno;
      used = static_cast<std::size_t>(out - m.Buffer.data());
      if (r != static_cast<std::size_t>(-1) || err != E2BIG)
        return;
      grow(m.Buffer.size());
    }
  };
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* out = m.Buffer.data() + used;
    std::size_t outLeft = m.Buffer.size() - used;
    const std::size_t r = iconv(m.Cd, &in, &inLeft, &out, &outLeft);
    const int err = errno;
    used = static_cast<std::size_t>(out - m.Buffer.data());
    if (r != static_cast<std::size_t>(-1))
      break;
    if (err == E2BIG) {
      grow(m.Buffer.size());
      continue;
    }
    // EILSEQ or EINVAL: a byte with no character, or a lead byte cut off at the end.
    // What the converter holds comes first, then the replacement for this byte.
    flush();
    grow(kReplacementUtf8.size());
    std::memcpy(m.Buffer.data() + used, kReplacementUtf8.data(), kReplacementUtf8.size());
    used += kReplacementUtf8.size();
    ++in;
    --inLeft;
  }
  flush();
  return std::string(m.Buffer.data(), used);
}

std::string CodePageToUtf8(std::string_view bytes, int codePage) {
  TCodePageDecoder decoder(codePage);
  return decoder.Decode(bytes);
}

// --- Locale ---------------------------------------------------------------------------

int CodePageFromName(std::string_view charsetName) {
  // Compare names without case, hyphens, underscores, dots or blanks, so "utf8",
  // "UTF-8" and "ISO_8859-1" all match.
  std::string n;
  for (const char c : charsetName) {
    if (c == '-' || c == '_' || c == '.' || c == ' ')
      continue;
    n += AsciiUpper(c);
  }
  if (n.empty())
    return 0;
  if (n == "UTF8")
    return kUtf8CodePage;
  if (n == "ANSIX341968" || n == "ANSIX341986" || n == "ASCII" || n == "USASCII" || n == "646") {
    return 20127;
  }
  if (n == "KOI8R")
    return 20866;
  if (n == "KOI8U")
    return 21866;
  if (n == "MACINTOSH" || n == "MAC" || n == "MACROMAN")
    return 10000;
  if (n == "SHIFTJIS" || n == "SJIS" || n == "MSKANJI" || n == "WINDOWS31J")
    return 932;
  if (n == "GBK" || n == "GB2312" || n == "EUCCN")
    return 936;
  if (n == "GB18030")
    return 54936;
  if (n == "BIG5")
    return 950;
  if (n == "EUCKR" || n == "UHC")
    return 949;
  if (n == "TIS620")
    return 874;

  const auto numberAfter = [&n](std::string_view prefix) -> int {
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
      return 0;
    int value = 0;
    for (std::size_t i = prefix.size(); i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9' || value > 100000)
        return 0;
      value = value * 10 + (n[i] - '0');
    }
    return value;
  };
  if (const int part = numberAfter("ISO8859"); part > 0) {
    const int codePage = 28590 + part;
    return CodePageName(codePage).empty() ? 0 : codePage;
  }
  for (const std::string_view prefix : {"CP", "WINDOWS", "IBM", "MS"}) {
    const int codePage = numberAfter(prefix);
    if (codePage > 0 && codePage < 10000 && !CodePageName(codePage).empty())
      return codePage;
  }
  return 0;
}

int GetSystemCodePage() {
  // The character set the environment names (LC_ALL, LC_CTYPE, LANG), as Windows keeps
  // one for the whole system: the same whether or not the host called setlocale, and
  // read through a locale object of our own so that the process locale is not touched.
  // A locale that is not installed falls back to the one in force.
  //
  // newlocale reads the locale's files under glibc's process-wide locale lock, and every
  // component asks when it is made: components made in many threads at once would queue
  // there. The answer is kept for the environment values that gave it.
  std::string environment;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    environment += value != nullptr ? value : "";
    environment += '\0';
  }
  // The reading is done under our lock too: glibc's own lock is invisible to the thread
  // sanitizer, and the first components made at once would otherwise all read.
  static std::mutex mutex;
  static std::string knownEnvironment;
  static int knownCodePage = -1;
  std::lock_guard lock(mutex);
  if (knownCodePage >= 0 && knownEnvironment == environment)
    return knownCodePage;
  if (const locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const char* codeset = nl_langinfo_l(CODESET, env);
    const int codePage = codeset == nullptr ? 0 : CodePageFromName(codeset);
    freelocale(env);
    knownEnvironment = environment;
    knownCodePage = codePage;
    return codePage;
  }
  const char* codeset = nl_langinfo(CODESET);
  return codeset == nullptr ? 0 : CodePageFromName(codeset);
}

int BiffStreamCodePage(int recordValue) {
  switch (recordValue) {
  case 32768: return 10000; // Macintosh Roman
  case 32769: return 1252;  // Windows Latin 1 in BIFF2 files
  case 1200: return 1252;   // "UTF-16" in an 8-bit stream: the bytes are Latin 1
  case 367: return 20127;   // ASCII
  default: return recordValue;
  }
}

TBiffTextDecoder::TBiffTextDecoder(int codePage, bool codePageGiven)
    : FDecoder(codePage), FTakeUtf8(!codePageGiven && GetSystemCodePage() == kUtf8CodePage) {}

std::string_view TBiffTextDecoder::Text(std::string_view bytes) {
  if (utf8::IsAscii(bytes) || (FTakeUtf8 && InvalidUtf8Offset(bytes) == std::string::npos))
    return bytes;
  FScratch = FDecoder.Decode(bytes);
  return FScratch;
}

std::string GetLocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0') {
    return ".";
  }
  return conv->decimal_point;
}

} // namespace tabulon
