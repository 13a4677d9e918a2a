// Strict parsing of kdxutil's numeric values.
#include "cli/arguments.h"

#include "kdxut32.h"

namespace kdxutil {

namespace {

// Digits only, at most `max`.
bool ParseBounded(const char* s, int max, int* out) {
  if (*s == '\0') return false;
  int v = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

}  // namespace

bool ParseKeyNumber(const char* s, int* key) { return ParseBounded(s, KDX_MAX_KEYS - 1, key); }

bool ParsePageSize(const char* s, int* page) {
  int v = 0;
  if (!ParseBounded(s, 4096, &v) || v < 512 || v % 512 != 0) return false;
  *page = v;
  return true;
}

}  // namespace kdxutil
