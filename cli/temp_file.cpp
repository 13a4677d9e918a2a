// Private temporary files of kdxutil: a directory of our own under the
// system's temporary directory, so no other user can put a file or link
// at the path we write.
#include "cli/temp_file.h"

#include <cstdio>

#include "cli/io_seam.h"
#include "cli/platform.h"

namespace kdxutil {

bool TempFile::Create(const char* fileName) {
  Remove();
  if (SeamFails(kdx::IoKind::kCreate) || !MakePrivateFolder(&dir_)) return false;
  path_ = dir_ + PathSeparator() + fileName;
  return true;
}

std::string TempFile::Where() {
  const char* variable;
  std::string folder = TemporaryFolder(&variable);
  return (folder.empty() ? "the temporary folder" : folder) + " (" + variable + ")";
}

void TempFile::Remove() {
  if (dir_.empty()) return;
  std::remove(path_.c_str());
  RemoveFolder(dir_);
  dir_.clear();
  path_.clear();
}

}  // namespace kdxutil
