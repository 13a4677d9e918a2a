// PE32 export and import table reader over an image file's bytes.
#include "tests/pe_reader.h"

#include "frame/bytes.h"

namespace kdx {

namespace {

// Walks a PE32 image held in memory and collects its exported and imported entries. Parse checks
// the headers and fills an Image with the data directories and the section list; the two readers
// then follow RVAs through Image's accessors, which turn each address into a file offset and check
// it against the bytes. Parse has to come first, since without sections no address translates. A
// failure sets *error and returns false, and entries appended before it stay in the output vector.
struct Section {
  uint32_t va, size, raw, rawSize;
};

// Holds the bytes by reference, so the caller's vector must outlive the Image.
struct Image {
  const std::vector<uint8_t>& bytes;
  std::vector<Section> sections;
  uint32_t dirRva[16] = {};
  uint32_t dirSize[16] = {};

  // Compares n with what is left after off instead of adding the two, so a huge offset cannot wrap
  // around and pass.
  bool Has(size_t off, size_t n) const { return off <= bytes.size() && n <= bytes.size() - off; }

  // File offset of an RVA, or SIZE_MAX when no section holds it.
  size_t Offset(uint32_t rva) const {
    for (const Section& s : sections) {
      uint32_t extent = s.size > s.rawSize ? s.size : s.rawSize;
      if (rva >= s.va && rva - s.va < extent) {
        // Addresses past the raw data exist only in memory. With va 0x1000, size 0x300 and rawSize
        // 0x200, RVA 0x1150 maps to raw + 0x150, but 0x1250 has no file bytes.
        if (rva - s.va >= s.rawSize) return SIZE_MAX;
        return static_cast<size_t>(s.raw) + (rva - s.va);
      }
    }
    return SIZE_MAX;
  }

  bool U32(uint32_t rva, uint32_t* v) const {
    size_t o = Offset(rva);
    if (o == SIZE_MAX || !Has(o, 4)) return false;
    *v = GetU32(bytes.data(), o);
    return true;
  }

  bool U16(uint32_t rva, uint16_t* v) const {
    size_t o = Offset(rva);
    if (o == SIZE_MAX || !Has(o, 2)) return false;
    *v = GetU16(bytes.data(), o);
    return true;
  }

  bool String(uint32_t rva, std::string* s) const {
    size_t o = Offset(rva);
    if (o == SIZE_MAX) return false;
    s->clear();
    while (o < bytes.size() && bytes[o] != 0 && s->size() < 4096) s->push_back(static_cast<char>(bytes[o++]));
    // Running out of file before a NUL is a failure.
    return o < bytes.size();
  }
};

bool Parse(Image* img, std::string* error) {
  const std::vector<uint8_t>& b = img->bytes;
  if (!img->Has(0, 64) || b[0] != 'M' || b[1] != 'Z') return *error = "no MZ header", false;
  uint32_t pe = GetU32(b.data(), 0x3C);
  if (!img->Has(pe, 24) || GetU32(b.data(), pe) != 0x00004550u) return *error = "no PE signature", false;
  uint16_t sections = GetU16(b.data(), pe + 6);
  uint16_t optSize = GetU16(b.data(), pe + 20);
  size_t opt = pe + 24;
  // 96 bytes is the fixed part of a PE32 optional header, before the directories; the 64-bit
  // format has another magic and layout.
  if (!img->Has(opt, optSize) || optSize < 96 || GetU16(b.data(), opt) != 0x10B)
    return *error = "not a PE32 optional header", false;
  uint32_t dirs = GetU32(b.data(), opt + 92);
  // A directory must lie within the header's own size too: 224 bytes hold all sixteen (96 + 8 *
  // 16). Those not read stay zero, which the readers take as an absent table.
  for (uint32_t i = 0; i < dirs && i < 16 && 96 + 8 * i + 8 <= optSize; ++i) {
    img->dirRva[i] = GetU32(b.data(), opt + 96 + 8 * i);
    img->dirSize[i] = GetU32(b.data(), opt + 96 + 8 * i + 4);
  }
  size_t sec = opt + optSize;
  for (uint16_t i = 0; i < sections; ++i, sec += 40) {
    if (!img->Has(sec, 40)) return *error = "section table cut short", false;
    img->sections.push_back(Section{GetU32(b.data(), sec + 12), GetU32(b.data(), sec + 8),
                                    GetU32(b.data(), sec + 20), GetU32(b.data(), sec + 16)});
  }
  return true;
}

}  // namespace

bool ReadPeExports(const std::vector<uint8_t>& bytes, std::vector<PeExport>* exports,
                   std::string* error) {
  Image img{bytes, {}};
  if (!Parse(&img, error)) return false;
  exports->clear();
  uint32_t dir = img.dirRva[0];
  if (dir == 0) return true;
  uint32_t base, functions, names, addrFunctions, addrNames, addrOrdinals;
  if (!img.U32(dir + 16, &base) || !img.U32(dir + 20, &functions) || !img.U32(dir + 24, &names) ||
      !img.U32(dir + 28, &addrFunctions) || !img.U32(dir + 32, &addrNames) ||
      !img.U32(dir + 36, &addrOrdinals) || functions > 65536 || names > 65536)
    return *error = "export directory unreadable", false;
  // Marks the entries reached through a name, so the second pass adds just the nameless ones.
  std::vector<bool> named(functions, false);
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t nameRva, rva;
    uint16_t index;
    std::string name;
    // The ordinal table holds an index into the address table, not the ordinal itself: with base
    // 1, index 4 is ordinal 5.
    if (!img.U32(addrNames + 4 * i, &nameRva) || !img.U16(addrOrdinals + 2 * i, &index) ||
        index >= functions || !img.String(nameRva, &name) || !img.U32(addrFunctions + 4 * index, &rva))
      return *error = "export name table unreadable", false;
    named[index] = true;
    exports->push_back(PeExport{base + index, name, rva});
  }
  for (uint32_t i = 0; i < functions; ++i) {
    uint32_t rva;
    if (!img.U32(addrFunctions + 4 * i, &rva)) return *error = "export address table unreadable", false;
    // A zero address is an unused slot in the ordinal range, not an export.
    if (!named[i] && rva != 0) exports->push_back(PeExport{base + i, std::string(), rva});
  }
  return true;
}

bool ReadPeImports(const std::vector<uint8_t>& bytes, std::vector<PeImport>* imports,
                   std::string* error) {
  Image img{bytes, {}};
  if (!Parse(&img, error)) return false;
  imports->clear();
  uint32_t desc = img.dirRva[1];
  if (desc == 0) return true;
  for (int d = 0; d < 4096; ++d, desc += 20) {
    uint32_t lookup, nameRva, thunk;
    if (!img.U32(desc, &lookup) || !img.U32(desc + 12, &nameRva) || !img.U32(desc + 16, &thunk))
      return *error = "import descriptor unreadable", false;
    if (lookup == 0 && nameRva == 0 && thunk == 0) return true;
    std::string dll;
    if (!img.String(nameRva, &dll)) return *error = "import name unreadable", false;
    // Without a lookup table the thunk table is read, which holds the same entries in the file
    // until the loader overwrites it.
    uint32_t table = lookup ? lookup : thunk;
    for (int i = 0; i < 65536; ++i) {
      uint32_t entry;
      if (!img.U32(table + 4 * i, &entry)) return *error = "import lookup table unreadable", false;
      if (entry == 0) break;
      // The top bit marks an import by ordinal: 0x80000002 is ordinal 2. Otherwise the entry is
      // the RVA of a two-byte hint followed by the name.
      PeImport imp{dll, (entry & 0x80000000u) != 0, 0, std::string()};
      if (imp.byOrdinal)
        imp.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
      else if (!img.String(entry + 2, &imp.name))
        return *error = "import hint/name unreadable", false;
      imports->push_back(imp);
    }
  }
  return *error = "import directory does not end", false;
}

}  // namespace kdx
