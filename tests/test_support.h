// Small helpers shared by the tests: a private temporary directory and
// whole-file reads and writes.
#ifndef KDX_TESTS_TEST_SUPPORT_H_
#define KDX_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdx {

// A fresh directory under the working directory, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteAll(const std::string& path, const std::string& text);
// A file of the source tree, by its path relative to the source root.
std::string SourcePath(const std::string& relative);

}  // namespace kdx

#endif  // KDX_TESTS_TEST_SUPPORT_H_
