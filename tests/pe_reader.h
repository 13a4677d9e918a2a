// A small reader of 32-bit PE image files: the export table and the
// import table, read from the file's bytes with every offset checked.
#ifndef KDX_TESTS_PE_READER_H_
#define KDX_TESTS_PE_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdx {

struct PeExport {
  uint32_t ordinal;
  std::string name;  // empty for an entry exported by ordinal only
  uint32_t rva;      // address of the entry
};

struct PeImport {
  std::string dll;
  bool byOrdinal;
  uint16_t ordinal;  // when byOrdinal
  std::string name;  // otherwise
};

// Each returns false with *error set when the image is malformed. A name
// exported twice appears once per name, an entry without a name once.
bool ReadPeExports(const std::vector<uint8_t>& image, std::vector<PeExport>* exports,
                   std::string* error);
bool ReadPeImports(const std::vector<uint8_t>& image, std::vector<PeImport>* imports,
                   std::string* error);

}  // namespace kdx

#endif  // KDX_TESTS_PE_READER_H_
