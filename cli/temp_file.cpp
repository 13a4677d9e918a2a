// Private temporary files of kdxutil: a directory of our own under the
// system's temporary directory, so no other user can put a file or link
// at the path we write.
#include "cli/temp_file.h"

#include "cli/io_seam.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kdxutil {

bool TempFile::Create(const char* fileName) {
  Remove();
  if (SeamFails(kdx::IoKind::kCreate)) return false;
#if defined(_WIN32)
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return false;
  // Unique directory names from the process id and a counter; creation
  // fails if the name is taken, so try the next one.
  for (unsigned i = 0; i < 1000; ++i) {
    std::string dir = std::string(base) + "kdxutil-" + std::to_string(GetCurrentProcessId()) +
                      "-" + std::to_string(i);
    if (CreateDirectoryA(dir.c_str(), nullptr)) {
      dir_ = dir;
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (dir_.empty()) return false;
  path_ = dir_ + "\\" + fileName;
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kdxutil-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;  // mode 0700
  dir_ = pattern;
  path_ = dir_ + "/" + fileName;
#endif
  return true;
}

void TempFile::Remove() {
  if (dir_.empty()) return;
  std::remove(path_.c_str());
#if defined(_WIN32)
  RemoveDirectoryA(dir_.c_str());
#else
  rmdir(dir_.c_str());
#endif
  dir_.clear();
  path_.clear();
}

}  // namespace kdxutil
