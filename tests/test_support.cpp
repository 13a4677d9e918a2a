// Test helpers: temporary directories and whole-file I/O, on std::filesystem
// so they behave the same natively and under Wine.
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kdx {

namespace fs = std::filesystem;

// Gives each test its own directory and simple binary file access. The constructor joins a clock
// stamp with a process-wide counter, and create_directory returns false for a name already there,
// so the loop moves on to the next number. The destructor removes that directory but leaves the
// test-tmp parent.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path base = fs::current_path() / "test-tmp";
  fs::create_directories(base);
  for (;;) {
    fs::path p = base / ("t" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (fs::create_directory(p)) {
      path_ = p.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing from a
  // destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& name) const { return (fs::path(path_) / name).string(); }

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  char block[65536];
  // The last short block makes read fail but still has a nonzero gcount: 70000 bytes arrive as
  // 65536, then 4464, then 0 ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.insert(bytes.end(), block, block + in.gcount());
  return bytes;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteAll(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string SourcePath(const std::string& relative) {
  return (fs::path(KDX_SOURCE_DIR) / relative).string();
}

}  // namespace kdx
