// Private temporary files: mkdtemp on POSIX; on Windows a directory with
// a random name under the user's temporary directory, which only its
// creator's account can reach.
#include "cli/temp_file.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kdxutil {

TempFile::TempFile(const char* name) {
#if defined(_WIN32)
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return;
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    char dir[MAX_PATH + 32];
    std::snprintf(dir, sizeof dir, "%skdxutil-%08lx%04x", base,
                  static_cast<unsigned long>(GetTickCount()), attempt * 7919u + GetCurrentProcessId());
    if (CreateDirectoryA(dir, nullptr)) dir_ = dir;
  }
  if (!dir_.empty()) path_ = dir_ + "\\" + name;
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                        "/kdxutil-XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) dir_ = pattern;
  if (!dir_.empty()) path_ = dir_ + "/" + name;
#endif
}

TempFile::~TempFile() {
  if (dir_.empty()) return;
  std::remove(path_.c_str());
#if defined(_WIN32)
  RemoveDirectoryA(dir_.c_str());
#else
  rmdir(dir_.c_str());
#endif
}

}  // namespace kdxutil
