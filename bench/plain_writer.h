// The floors' output file in the save benchmarks: a 1 MiB buffer over a
// plain file descriptor, written without the library's streams.
#ifndef KDX_BENCH_PLAIN_WRITER_H_
#define KDX_BENCH_PLAIN_WRITER_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_records.h"

namespace bench {

// The floor's output: a 1 MiB buffer over a plain file descriptor; blocks
// of 16 KiB or more go straight to the file. Patch rewrites bytes already
// written, at their offset.
class PlainWriter {
 public:
  static constexpr size_t kDirect = 16384;
  explicit PlainWriter(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), buf_(1 << 20) {
    if (fd_ < 0) bench::Die("cannot create " + path);
  }
  void Put(const void* p, size_t n) {
    if (n > buf_.size() - used_ || n >= kDirect) Flush();
    if (n >= kDirect) return WriteAll(p, n);
    std::memcpy(buf_.data() + used_, p, n);
    used_ += n;
  }
  void PutDecimal(uint32_t v) {
    char digits[10];
    int n = 0;
    do {
      digits[9 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    Put(digits + 10 - n, static_cast<size_t>(n));
  }
  int64_t offset() const { return written_ + static_cast<int64_t>(used_); }
  void Patch(int64_t at, const void* p, size_t n) {
    Flush();
    if (::pwrite(fd_, p, n, at) != static_cast<ssize_t>(n)) bench::Die("cannot write");
  }
  void Close() {
    Flush();
    if (::close(fd_) != 0) bench::Die("cannot close");
  }

 private:
  void Flush() {
    WriteAll(buf_.data(), used_);
    used_ = 0;
  }
  void WriteAll(const void* p, size_t n) {
    if (n > 0 && ::write(fd_, p, n) != static_cast<ssize_t>(n)) bench::Die("cannot write");
    written_ += static_cast<int64_t>(n);
  }
  int fd_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  int64_t written_ = 0;
};

}  // namespace bench

#endif  // KDX_BENCH_PLAIN_WRITER_H_
