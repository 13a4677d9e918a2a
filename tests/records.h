// Record contents for the transfer tests: fixed-seed pseudo-random bytes,
// optionally starting with given bytes (a key, or bytes that look like the
// sequential file's own marks).
#ifndef KDX_TESTS_RECORDS_H_
#define KDX_TESTS_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kdx {

using Bytes = std::vector<uint8_t>;

inline Bytes Rec(size_t n, unsigned seed, const std::string& lead = "") {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  for (size_t i = 0; i < lead.size() && i < n; ++i) b[i] = static_cast<uint8_t>(lead[i]);
  return b;
}

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The sequential file of `records`, every length in the short "%u," form.
inline std::string SeqText(const std::vector<Bytes>& records) {
  std::string s;
  for (const Bytes& r : records) s += std::to_string(r.size()) + "," + Str(r) + "\r\n";
  return s + '\x1a';
}

// The records of a sequential file whose prefixes are all in the short
// form, up to its end mark.
inline std::vector<Bytes> SeqRecords(const Bytes& seq) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < seq.size() && seq[at] != 26) {
    size_t n = 0;
    while (at < seq.size() && seq[at] != ',') n = n * 10 + static_cast<size_t>(seq[at++] - '0');
    ++at;
    if (at + n > seq.size()) break;
    out.emplace_back(seq.begin() + static_cast<long>(at), seq.begin() + static_cast<long>(at + n));
    at += n + 2;
  }
  return out;
}

}  // namespace kdx

#endif  // KDX_TESTS_RECORDS_H_
