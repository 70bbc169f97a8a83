// Office drawing records: a header of version and instance (4 and 12 bits), type and
// length, containers (version 0xF) holding further records. Every length is checked
// against its container, and nesting is bounded, so a lying length fails instead of
// reading past the bytes or recursing without end.
#include "spreadsheet/io/xls_drawing.h"

#include <cstring>

#include "spreadsheet/io/biff_record.h"
#include "spreadsheet/io/io_error.h"

namespace tabulon::spreadsheet::io::biff {

namespace {

constexpr int kMaxDepth = 16;

std::uint32_t Get32(std::string_view s, std::size_t pos) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[pos])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[pos + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[pos + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[pos + 3])) << 24;
}
std::uint16_t Get16(std::string_view s, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[pos]) |
                                    static_cast<std::uint8_t>(s[pos + 1]) << 8);
}

struct Header {
  int Version = 0;
  int Instance = 0;
  int Type = 0;
  std::size_t Length = 0;
  std::size_t Body = 0; ///< offset of the body in the buffer
};

class Walker {
public:
  Walker(std::string_view bytes, const std::string& where) : FBytes(bytes), FWhere(where) {}

  // The record at `pos` inside a container ending at `end`.
  Header Read(std::size_t pos, std::size_t end) const {
    if (end - pos < 8) {
      Fail(pos, "a drawing record header is cut short");
    }
    Header h;
    std::uint16_t verInst = Get16(FBytes, pos);
    h.Version = verInst & 0x0F;
    h.Instance = verInst >> 4;
    h.Type = Get16(FBytes, pos + 2);
    h.Length = Get32(FBytes, pos + 4);
    h.Body = pos + 8;
    if (h.Length > end - h.Body) {
      Fail(pos, "drawing record " + Hex4(static_cast<unsigned>(h.Type)) + " claims " +
                    std::to_string(h.Length) + " bytes, " + std::to_string(end - h.Body) +
                    " are left");
    }
    return h;
  }

  [[noreturn]] void Fail(std::size_t pos, const std::string& what) const {
    throw FileError(FWhere + " (drawing byte " + std::to_string(pos) + "): " + what);
  }

  std::string_view Bytes() const { return FBytes; }

private:
  std::string_view FBytes;
  const std::string& FWhere;
};

// Shape properties whose complex data is an array (vertices, segments, guides, handles,
// connection sites, wrap polygons).
bool IsArrayProperty(int id) {
  switch (id) {
  case 0x0145:
  case 0x0146:
  case 0x0151:
  case 0x0152:
  case 0x0153:
  case 0x0154:
  case 0x0155:
  case 0x0156:
  case 0x0157:
  case 0x0158:
  case 0x0383: return true;
  default: return false;
  }
}

PictureFormat BlipFormat(int type) {
  switch (type) {
  case 0xF01D:
  case 0xF02A: return PictureFormat::Jpeg;
  case 0xF01E: return PictureFormat::Png;
  case 0xF01F: return PictureFormat::Bmp;
  case 0xF029: return PictureFormat::Tiff;
  default: return PictureFormat::Unknown;
  }
}

// The picture bytes of a blip record: after one or two 16-byte ids and, for bitmaps,
// a tag byte. A DIB gets the file header that makes it a .bmp.
Blip ReadBlip(const Walker& w, const Header& h) {
  Blip blip;
  blip.Format = BlipFormat(h.Type);
  if (blip.Format == PictureFormat::Unknown) {
    return blip;
  }
  // Instances with the low bit set carry a second id.
  std::size_t skip = 16 + ((h.Instance & 1) ? 16 : 0) + 1;
  if (h.Length <= skip) {
    blip.Format = PictureFormat::Unknown;
    return blip;
  }
  std::string_view data = w.Bytes().substr(h.Body + skip, h.Length - skip);
  if (blip.Format == PictureFormat::Bmp) {
    if (data.size() < 40) {
      blip.Format = PictureFormat::Unknown;
      return blip;
    }
    std::uint32_t headerSize = Get32(data, 0);
    std::uint16_t bits = Get16(data, 14);
    std::uint32_t used = Get32(data, 32);
    std::uint32_t palette = bits <= 8 ? (used ? used : 1u << bits) : 0;
    std::uint32_t offset = 14 + headerSize + palette * 4;
    std::uint32_t size = static_cast<std::uint32_t>(14 + data.size());
    std::string file = "BM";
    for (std::uint32_t v : {size, 0u, offset}) {
      for (int i = 0; i < 4; ++i) {
        file += static_cast<char>((v >> (8 * i)) & 0xFF);
      }
    }
    file.append(data);
    blip.Bytes = std::move(file);
  } else {
    blip.Bytes.assign(data);
  }
  return blip;
}

} // namespace

std::vector<Blip> ReadBlipStore(std::string_view group, const std::string& where) {
  std::vector<Blip> store;
  Walker w(group, where);
  std::size_t end = group.size();
  if (end < 8) {
    return store;
  }
  Header dgg = w.Read(0, end);
  if (dgg.Type != 0xF000) {
    return store;
  }
  std::size_t pos = dgg.Body;
  std::size_t dggEnd = dgg.Body + dgg.Length;
  while (pos < dggEnd) {
    Header h = w.Read(pos, dggEnd);
    if (h.Type == 0xF001) { // the store: one FBSE per picture
      std::size_t p = h.Body;
      std::size_t storeEnd = h.Body + h.Length;
      while (p < storeEnd) {
        Header fbse = w.Read(p, storeEnd);
        Blip blip;
        if (fbse.Type == 0xF007 && fbse.Length >= 36) {
          std::size_t nameLength = static_cast<std::uint8_t>(group[fbse.Body + 33]);
          std::size_t inner = fbse.Body + 36 + nameLength;
          std::size_t fbseEnd = fbse.Body + fbse.Length;
          if (inner < fbseEnd && fbseEnd - inner >= 8) {
            blip = ReadBlip(w, w.Read(inner, fbseEnd));
          }
        }
        store.push_back(std::move(blip));
        p = fbse.Body + fbse.Length;
      }
    }
    pos = h.Body + h.Length;
  }
  return store;
}

void SheetDrawing::AddDrawing(std::string_view body, std::size_t recordOffset) {
  if (FBytes.empty()) {
    FFirstOffset = recordOffset;
  }
  FBytes.append(body);
}

void SheetDrawing::AddObj(std::string_view body) {
  int type = -1, id = 0;
  if (body.size() >= 8 && Get16(body, 0) == 0x15) {
    type = Get16(body, 4);
    id = Get16(body, 6);
  }
  FObjs.emplace_back(type, id);
}

void SheetDrawing::AddText(std::string text) {
  FTexts.push_back(std::move(text));
}

std::vector<DrawingShape> SheetDrawing::Shapes() const {
  std::vector<DrawingShape> shapes;
  const std::string where = FWhere + ": record 0x00EC at offset " + std::to_string(FFirstOffset);
  Walker w(FBytes, where);
  std::size_t nextObj = 0, nextText = 0;

  // Depth-first over the containers; each shape container gives one shape.
  struct Frame {
    std::size_t Pos, End;
  };
  std::vector<Frame> stack{{0, FBytes.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.Pos >= top.End) {
      stack.pop_back();
      continue;
    }
    // Writers other than the spreadsheet application often leave the length of the
    // sheet's outermost container (OfficeArtDgContainer) too long: it is only a holder,
    // so it is read to the end of the bytes. Every record inside must fit.
    if (stack.size() == 1 && FBytes.size() - top.Pos >= 8 && Get16(FBytes, top.Pos + 2) == 0xF002 &&
        Get32(FBytes, top.Pos + 4) > FBytes.size() - top.Pos - 8) {
      std::string fixed = FBytes.substr(top.Pos, 8);
      std::uint32_t length = static_cast<std::uint32_t>(FBytes.size() - top.Pos - 8);
      std::memcpy(fixed.data() + 4, &length, 4);
      Header h;
      h.Version = 0x0F;
      h.Type = 0xF002;
      h.Length = length;
      h.Body = top.Pos + 8;
      top.Pos = FBytes.size();
      stack.push_back({h.Body, h.Body + h.Length});
      continue;
    }
    Header h = w.Read(top.Pos, top.End);
    top.Pos = h.Body + h.Length;
    if (h.Version == 0x0F) {
      if (stack.size() > kMaxDepth) {
        w.Fail(h.Body - 8,
               "drawing containers are nested more than " + std::to_string(kMaxDepth) + " deep");
      }
      if (h.Type == 0xF004) {
        shapes.emplace_back();
      }
      stack.push_back({h.Body, h.Body + h.Length});
      continue;
    }
    if (shapes.empty()) {
      continue; // records of the drawing itself (FDG, solver rules)
    }
    DrawingShape& shape = shapes.back();
    std::string_view body = std::string_view(FBytes).substr(h.Body, h.Length);
    switch (h.Type) {
    case 0xF00B: { // FOPT: properties, complex data after the table
      std::size_t count = static_cast<std::size_t>(h.Instance);
      if (count * 6 > body.size()) {
        w.Fail(h.Body - 8, "shape properties claim " + std::to_string(count) + " entries");
      }
      std::size_t complex = count * 6;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t opid = Get16(body, i * 6);
        std::uint32_t op = Get32(body, i * 6 + 2);
        int id = opid & 0x3FFF;
        bool isComplex = opid & 0x8000;
        std::string_view data;
        if (isComplex && IsArrayProperty(id) && body.size() - complex >= 6) {
          // An array's data begins with a header of count, allocated count and element
          // size; some writers leave the header out of the length they give.
          std::size_t count = Get16(body, complex);
          std::size_t size = Get16(body, complex + 4);
          size = size == 0xFFF0 ? 4 : size;
          if (6 + count * size == std::size_t{op} + 6) {
            op += 6;
          }
        }
        if (isComplex) {
          if (op > body.size() - complex) {
            w.Fail(h.Body - 8, "a shape property claims more bytes than its record has");
          }
          data = body.substr(complex, op);
          complex += op;
        }
        if (id == 0x0104 && !isComplex) {
          shape.BlipIndex = static_cast<int>(op);
        } else if (id == 0x0380 && isComplex) {
          std::string name = Utf16LeToUtf8(data);
          while (!name.empty() && name.back() == '\0') {
            name.pop_back();
          }
          shape.Name = name;
        }
      }
      break;
    }
    case 0xF010: // the cell anchor
      if (body.size() >= 18) {
        CellAnchor& a = shape.Anchor;
        a.Col1 = Get16(body, 2);
        a.Dx1 = Get16(body, 4);
        a.Row1 = Get16(body, 6);
        a.Dy1 = Get16(body, 8);
        a.Col2 = Get16(body, 10);
        a.Dx2 = Get16(body, 12);
        a.Row2 = Get16(body, 14);
        a.Dy2 = Get16(body, 16);
        shape.HasAnchor = true;
      }
      break;
    case 0xF011: // client data: the next OBJ record belongs to this shape
      if (nextObj < FObjs.size()) {
        shape.ObjType = FObjs[nextObj].first;
        shape.ObjId = FObjs[nextObj].second;
        ++nextObj;
      }
      break;
    case 0xF00D: // client text box: the next TXO record holds the text
      if (nextText < FTexts.size()) {
        shape.Text = FTexts[nextText++];
        shape.HasText = true;
      }
      break;
    default: break;
    }
  }
  return shapes;
}

} // namespace tabulon::spreadsheet::io::biff
