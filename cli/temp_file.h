// A private temporary file for kdxutil: a fresh directory only the user
// can reach, holding one file, both removed when the object goes away.
#ifndef KDX_CLI_TEMP_FILE_H_
#define KDX_CLI_TEMP_FILE_H_

#include <string>

namespace kdxutil {

class TempFile {
 public:
  // `name` is the file's name inside the private directory.
  explicit TempFile(const char* name);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // False when no private directory could be made.
  bool ok() const { return !dir_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

}  // namespace kdxutil

#endif  // KDX_CLI_TEMP_FILE_H_
