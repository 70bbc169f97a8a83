// Conversion between UTF-8 and the 8-bit code pages that worksheet files use, named by
// their Windows numbers (1251, 1252, 932, 65001, ...), and the locale facts that stand
// for the Windows system settings.
#pragma once

#include "tabulon/util/export.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tabulon {

/// Converts UTF-8 text into one code page. Holds the converter open, so a writer that
/// encodes many texts pays the set-up once. Not thread-safe; use one per thread.
class TABULON_API TCodePageEncoder {
public:
  /// Raises tabulon::Error "Code page N is not supported" for a page iconv lacks.
  explicit TCodePageEncoder(int codePage);
  ~TCodePageEncoder();
  TCodePageEncoder(TCodePageEncoder&&) noexcept;
  TCodePageEncoder& operator=(TCodePageEncoder&&) noexcept;

  int CodePage() const;
  /// The bytes of `utf8` in the code page, at most `maxBytes` of them, never cut inside
  /// a character. A character the page cannot hold becomes the page's replacement
  /// character ('?'); invalid UTF-8 input is treated the same way.
  std::string Encode(std::string_view utf8, std::size_t maxBytes = std::string::npos);

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

/// Converts bytes of one code page into UTF-8. Holds the converter open, for readers that
/// decode many texts. Not thread-safe; use one per thread.
class TABULON_API TCodePageDecoder {
public:
  /// Raises tabulon::Error "Code page N is not supported" for a page iconv lacks.
  explicit TCodePageDecoder(int codePage);
  ~TCodePageDecoder();
  TCodePageDecoder(TCodePageDecoder&&) noexcept;
  TCodePageDecoder& operator=(TCodePageDecoder&&) noexcept;

  int CodePage() const;
  /// The UTF-8 text of `bytes`; bytes that do not decode become U+FFFD.
  std::string Decode(std::string_view bytes);

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

/// The code page a reader takes for the 8-bit texts of a BIFF stream whose CODEPAGE
/// record holds `recordValue`: the record's numbers that name no Windows page of their
/// own (32768 Macintosh Roman, 32769 and 1200 Latin 1, 367 ASCII) mapped to pages.
TABULON_API int BiffStreamCodePage(int recordValue);

/// The 8-bit texts of one BIFF stream as its reader takes them: ASCII as it is; in a
/// stream without a CODEPAGE record written on a UTF-8 system, well-formed UTF-8 as it
/// is (the writer used the system's page); the rest decoded from the stream's code page
/// (1252 without the record). Not thread-safe; use one per thread.
class TABULON_API TBiffTextDecoder {
public:
  /// Raises tabulon::Error "Code page N is not supported" for a page iconv lacks.
  TBiffTextDecoder(int codePage, bool codePageGiven);
  /// The UTF-8 text of a text record's bytes; valid until the next call.
  std::string_view Text(std::string_view bytes);

private:
  TCodePageDecoder FDecoder;
  bool FTakeUtf8;
  std::string FScratch;
};

/// One-shot form of TCodePageEncoder::Encode.
TABULON_API std::string Utf8ToCodePage(std::string_view utf8, int codePage,
                                       std::size_t maxBytes = std::string::npos);
/// Decodes bytes of a code page into UTF-8; undecodable bytes become U+FFFD.
TABULON_API std::string CodePageToUtf8(std::string_view bytes, int codePage);
/// The iconv name of a Windows code page ("CP1251", "KOI8-R", "UTF-8"), empty if unknown.
TABULON_API std::string CodePageName(int codePage);
/// The Windows number of a character-set name as nl_langinfo(CODESET) or iconv spell it
/// ("UTF-8", "ISO-8859-1", "CP1252", "KOI8-R", "ANSI_X3.4-1968" for 20127); 0 when unknown.
TABULON_API int CodePageFromName(std::string_view charsetName);
/// The Windows number of the character set that the environment's locale names
/// (LC_ALL, LC_CTYPE, LANG): 65001 for UTF-8, 1252 for CP1252, 28591 for ISO-8859-1, ...;
/// 0 when unknown. The same whether or not the host called setlocale(LC_ALL, ""), and
/// the process locale is left alone.
TABULON_API int GetSystemCodePage();
/// The decimal separator of the process locale (localeconv), "." when it has none.
TABULON_API std::string GetLocaleDecimalSeparator();

} // namespace tabulon
