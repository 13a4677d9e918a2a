// A private temporary file for kdxutil: created in a fresh directory that
// only the user can enter, removed with it.
#ifndef KDX_CLI_TEMP_FILE_H_
#define KDX_CLI_TEMP_FILE_H_

#include <string>

namespace kdxutil {

class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes the directory and chooses the file's path inside it (the file
  // itself is left for the caller to create). False when it cannot.
  bool Create(const char* fileName);
  const std::string& path() const { return path_; }
  // Where Create makes its directory, for messages: "/tmp (TMPDIR)".
  static std::string Where();
  // Removes the file, if it was made, and the directory.
  void Remove();

 private:
  std::string dir_, path_;
};

}  // namespace kdxutil

#endif  // KDX_CLI_TEMP_FILE_H_
