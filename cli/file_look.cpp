// Telling a folder, a data file, a sequential file and a compressed file
// apart by their first bytes.
#include "cli/file_look.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/io_seam.h"
#include "engine/file_format.h"
#include "frame/bytes.h"

namespace kdxutil {

namespace {

struct Magic {
  const char* bytes;
  size_t length;
  const char* format;
  const char* uncompress;
};

const Magic kCompressed[] = {
    {"\x1f\x8b", 2, "gzip", "gunzip -c"},
    {"BZh", 3, "bzip2", "bunzip2 -c"},
    {"\xfd\x37\x7a\x58\x5a\x00", 6, "xz", "unxz -c"},
    {"\x28\xb5\x2f\xfd", 4, "zstd", "zstd -dc"},
};

bool IsSequentialStart(const uint8_t* b, size_t n) {
  if (n >= 1 && b[0] == 26) return true;  // the end mark alone: no records
  size_t digits = 0;
  while (digits < n && digits < 19 && b[digits] >= '0' && b[digits] <= '9') ++digits;
  return digits > 0 && digits <= 18 && digits < n && (b[digits] == ',' || b[digits] == ' ');
}

}  // namespace

FileLook LookAt(const std::string& path) {
  FileLook look;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    look.kind = FileLook::kFolder;
    return look;
  }
  std::FILE* f = SeamOpen(path.c_str(), "rb");
  if (f == nullptr) return look;
  uint8_t b[32] = {};
  bool failed = false;
  size_t n = SeamRead(b, sizeof b, f, &failed);
  SeamClose(f);
  for (const Magic& m : kCompressed) {
    if (n >= m.length && std::memcmp(b, m.bytes, m.length) == 0) {
      look.kind = FileLook::kCompressed;
      look.format = m.format;
      look.uncompress = m.uncompress;
      return look;
    }
  }
  if (n >= rm::kMetaMagic + 4 && kdx::GetU32(b, rm::kMetaMagic) == rm::kStoreMagic)
    look.kind = FileLook::kDataFile;
  else if (IsSequentialStart(b, n))
    look.kind = FileLook::kSequential;
  return look;
}

}  // namespace kdxutil
