// A real file size limit on this process for a while (POSIX only), with
// SIGXFSZ ignored, as a host that wants the write's error does.
#ifndef KDX_TESTS_FILE_SIZE_LIMIT_H_
#define KDX_TESTS_FILE_SIZE_LIMIT_H_

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

namespace kdx {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_;
  void (*old_)(int);
};

}  // namespace kdx

#endif  // _WIN32

#endif  // KDX_TESTS_FILE_SIZE_LIMIT_H_
