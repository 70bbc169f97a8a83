// Serialised form of the BIFF records: little-endian numbers, bodies exactly as laid out
// in the file.
#include "tabulon/biff/records.h"

#include <bit>
#include <cstring>

namespace tabulon {
namespace {

// Appends a record head and reserves its body, which the caller then fills. The size comes
// from what the record holds, never from its length field, so a record value whose
// length1 disagrees with its content can't write past the buffer.
class TRecordPutter {
public:
  TRecordPutter(TBiffBytes& out, std::uint16_t opcode, std::uint16_t length) {
    const std::size_t at = out.size();
    out.resize(at + 4 + length);
    FPos = out.data() + at;
    Put16(opcode);
    Put16(length);
  }
  void Put8(std::uint8_t v) { *FPos++ = v; }
  void Put16(std::uint16_t v) {
    FPos[0] = static_cast<std::uint8_t>(v);
    FPos[1] = static_cast<std::uint8_t>(v >> 8);
    FPos += 2;
  }
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      *FPos++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void PutDouble(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
      *FPos++ = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  void PutBytes(const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(FPos, bytes, n);
    FPos += n;
  }
  void PutAttributes(const TxlCellAttributes& a) { PutBytes(a.data(), a.size()); }

private:
  std::uint8_t* FPos;
};

} // namespace

void TxlBOF::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 4);
  p.Put16(version1);
  p.Put16(type1);
}

void TxlEOF::AppendTo(TBiffBytes& out) const {
  TRecordPutter(out, opcode1, 0);
}

void TxlInteger::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 9);
  p.Put16(row1);
  p.Put16(col1);
  p.PutAttributes(rgbattr1);
  p.Put16(w1);
}

void TxlNumber::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 15);
  p.Put16(row1);
  p.Put16(col1);
  p.PutAttributes(rgbattr1);
  p.PutDouble(num1);
}

void TxlLabel::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, static_cast<std::uint16_t>(8 + cch1));
  p.Put16(row1);
  p.Put16(col1);
  p.PutAttributes(rgbattr1);
  p.Put8(cch1);
  p.PutBytes(rgch1.data(), cch1);
}

void TxlFormula::AppendTo(TBiffBytes& out) const {
  const std::size_t cce = cce1 < rgce1.size() ? cce1 : rgce1.size();
  TRecordPutter p(out, opcode1, static_cast<std::uint16_t>(22 + cce));
  p.Put16(row1);
  p.Put16(col1);
  p.Put16(ixfe1);
  p.PutDouble(num1);
  p.Put16(grbit1);
  p.Put32(chn1);
  p.Put16(static_cast<std::uint16_t>(cce));
  p.PutBytes(rgce1.data(), cce);
}

void TxlColWidth::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 4);
  p.Put8(colFirst1);
  p.Put8(colLast1);
  p.Put16(dx1);
}

void TxlFont::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, static_cast<std::uint16_t>(5 + cch1));
  p.Put16(dyHeight1);
  p.Put16(grbit1);
  p.Put8(cch1);
  p.PutBytes(rgch1.data(), cch1);
}

void TxlFormat::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, static_cast<std::uint16_t>(1 + cch1));
  p.Put8(cch1);
  p.PutBytes(rgch1.data(), cch1);
}

void TxlFormatCount::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 1);
  p.Put8(cfmt1);
}

void TxlCodePage::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 2);
  p.Put16(cv1);
}

TBiffBytes TxlCodePage::Bytes() const {
  TBiffBytes out;
  AppendTo(out);
  return out;
}

// Only the head: the writer appends the string entries and patches length1 itself.
void TxlSST::AppendTo(TBiffBytes& out) const {
  const std::size_t at = out.size();
  TRecordPutter p(out, opcode1, 8);
  p.Put32(cstTotal1);
  p.Put32(cstUnique1);
  out[at + 2] = static_cast<std::uint8_t>(length1);
  out[at + 3] = static_cast<std::uint8_t>(length1 >> 8);
}

void TxlLabelSST::AppendTo(TBiffBytes& out) const {
  TRecordPutter p(out, opcode1, 10);
  p.Put16(row1);
  p.Put16(col1);
  p.Put16(ixfe1);
  p.Put32(isst1);
}

} // namespace tabulon
