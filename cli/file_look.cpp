// Telling a folder, a data file, a sequential file and a compressed file
// apart by their first bytes, and finding a data file's format version.
#include "cli/file_look.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/io_seam.h"
#include "engine/file_format.h"
#include "frame/bytes.h"
#include "frame/platform.h"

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

// LMDB's pages, the same on every build (engine/page_check.cpp): a 16-byte
// header, the node offsets, nodes of an 8-byte header and the key.
constexpr size_t kPage = rm::kPageSize;
constexpr size_t kPageFlags = 10, kPageLower = 12, kPageHeader = 16;
constexpr size_t kNodeLow = 0, kNodeHigh = 2, kNodeFlags = 4, kNodeKeySize = 6, kNodeHeader = 8;
constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kBigData = 0x01;
constexpr size_t kMetaMainRoot = 88 + 40, kMetaTxnId = 144, kDbRecordRoot = 40;
constexpr size_t kDbRecordSize = 48;
constexpr int kMaxDepth = 8;

struct PageReader {
  kdx::FileHandle f;
  uint8_t page[kPage];
  bool Read(uint64_t pgno) {
    size_t got = 0;
    return pgno < (uint64_t(1) << 40) &&
           kdx::FileSeek(f, static_cast<int64_t>(pgno * kPage), kdx::SeekFrom::kStart, nullptr) &&
           kdx::FileRead(f, page, kPage, &got) && got == kPage;
  }
};

// The data of the entry `name` in the tree whose root is `root` (LMDB's
// order: bytes, then length), checked to lie in the page; null when absent.
const uint8_t* FindEntry(PageReader* r, uint64_t root, const std::string& name, size_t* size,
                         uint16_t* flags) {
  uint64_t pgno = root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (!r->Read(pgno)) return nullptr;
    const uint8_t* p = r->page;
    unsigned lower = kdx::GetU16(p, kPageLower);
    if (lower < kPageHeader || lower > kPage) return nullptr;
    unsigned count = (lower - kPageHeader) / 2;
    uint16_t kind = kdx::GetU16(p, kPageFlags);
    uint64_t child = 0;
    for (unsigned i = 0; i < count; ++i) {
      size_t at = kdx::GetU16(p, kPageHeader + 2 * i);
      if (at + kNodeHeader > kPage) return nullptr;
      size_t keySize = kdx::GetU16(p, at + kNodeKeySize);
      if (at + kNodeHeader + keySize > kPage) return nullptr;
      std::string key(reinterpret_cast<const char*>(p + at + kNodeHeader), keySize);
      uint32_t low = kdx::GetU16(p, at + kNodeLow) | uint32_t(kdx::GetU16(p, at + kNodeHigh)) << 16;
      if (kind == kBranch) {
        // The last child whose first key is at most the name (the first has none).
        if (i > 0 && key > name) break;
        child = low;
      } else if (kind == kLeaf && key == name) {
        *size = low;
        *flags = kdx::GetU16(p, at + kNodeFlags);
        size_t data = at + kNodeHeader + keySize;
        size_t inPage = *flags & kBigData ? 8 : low;
        return data + inPage <= kPage ? p + data : nullptr;
      }
    }
    if (kind != kBranch || child < 2) return nullptr;
    pgno = child;
  }
  return nullptr;
}

// The format version the header record of the data file `f` names: the
// record "header" of the named database "meta", found from the newer of
// LMDB's meta pages. 0 when it is not where it should be.
uint16_t HeaderVersion(kdx::FileHandle f) {
  PageReader r{f, {}};
  uint64_t root = 0, txn = 0;
  for (uint64_t meta = 0; meta < 2; ++meta) {
    if (!r.Read(meta)) return 0;
    if (meta == 0 || kdx::GetU64(r.page, kMetaTxnId) > txn) {
      txn = kdx::GetU64(r.page, kMetaTxnId);
      root = kdx::GetU64(r.page, kMetaMainRoot);
    }
  }
  size_t size = 0;
  uint16_t flags = 0;
  const uint8_t* db = FindEntry(&r, root, rm::kMetaDb, &size, &flags);
  if (!db || size != kDbRecordSize) return 0;
  const uint8_t* header =
      FindEntry(&r, kdx::GetU64(db, kDbRecordRoot), rm::kHeaderName, &size, &flags);
  if (!header || size < rm::kHeaderVersion + 2) return 0;
  if (flags & kBigData) {
    // A long header record: its bytes start its overflow page's data.
    if (!r.Read(kdx::GetU64(header, 0))) return 0;
    header = r.page + kPageHeader;
  }
  const uint8_t* magic = header + rm::kHeaderMagic;
  if (std::memcmp(magic, rm::kHeaderMagicBytes, sizeof rm::kHeaderMagicBytes) != 0) return 0;
  return kdx::GetU16(header, rm::kHeaderVersion);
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
  if (n >= rm::kMetaMagic + 4 && kdx::GetU32(b, rm::kMetaMagic) == rm::kStoreMagic) {
    look.kind = FileLook::kDataFile;
    kdx::FileHandle h = kdx::FileOpen(path.c_str(), kdx::FileMode::kRead);
    if (h != kdx::kNoFile) {
      look.formatVersion = HeaderVersion(h);
      kdx::FileClose(h);
    }
  }
  else if (IsSequentialStart(b, n))
    look.kind = FileLook::kSequential;
  return look;
}

}  // namespace kdxutil
