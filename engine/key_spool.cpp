// Sorted runs of a key's entries for a bulk build: gathered in memory,
// sorted and written out when the build's memory bound is reached, merged
// in order at the end.
#include "engine/key_spool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/engine_os.h"
#include "engine/file_format.h"
#include "engine/rm_status.h"

namespace rm {

namespace {

constexpr size_t kRunWindow = 256u << 10;  // each run read ahead this much in a merge

// The first 8 bytes of an entry as a big-endian number (zeros past a short
// entry): most comparisons end there.
uint64_t Prefix(const uint8_t* e, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? e[i] : 0);
  return v;
}

}  // namespace

void KeySpool::Init(size_t valueSize, const std::string& base) {
  Drop();
  entry_ = valueSize + 4;
  base_ = base;
}

bool KeySpool::Reserve() {
  if (mem_.capacity() - mem_.size() >= entry_) return true;
  try {
    mem_.reserve(std::max(mem_.capacity() * 2, mem_.size() + entry_ * 1024));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void KeySpool::Add(const uint8_t* value, uint32_t position) {
  size_t at = mem_.size();
  mem_.resize(at + entry_);  // within the capacity Reserve made
  std::memcpy(&mem_[at], value, entry_ - 4);
  PutPositionKey(&mem_[at + entry_ - 4], position);
}

uint64_t KeySpool::entries() const {
  uint64_t n = entry_ ? mem_.size() / entry_ : 0;
  for (const Run& r : runs_) n += r.entries;
  return n;
}

// order_: the entries in memory by their bytes (value, then position).
void KeySpool::SortMemory() {
  size_t count = mem_.size() / entry_;
  std::vector<std::pair<uint64_t, uint32_t>> keyed(count);
  for (size_t i = 0; i < count; ++i)
    keyed[i] = {Prefix(&mem_[i * entry_], entry_), static_cast<uint32_t>(i)};
  const uint8_t* base = mem_.data();
  size_t n = entry_;
  std::sort(keyed.begin(), keyed.end(), [base, n](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (n <= 8) return false;
    return std::memcmp(base + a.second * n + 8, base + b.second * n + 8, n - 8) < 0;
  });
  order_.resize(count);
  for (size_t i = 0; i < count; ++i) order_[i] = keyed[i].second;
}

uint16_t KeySpool::Spill() {
  if (mem_.empty()) return RM_STATUS_OK;
  try {
    SortMemory();
    Run r;
    r.path = RandomName(base_, ".rmrun.");
    r.file = FileCreateExclusive(r.path.c_str());
    if (r.file == kdx::kNoFile) return LastOpenStatus(true);
    // Gone from the folder at once where the system allows it: a run
    // outlives its process nowhere.
    r.removed = kdx::FileRemove(r.path.c_str());
    runs_.push_back(std::move(r));
    Run& run = runs_.back();
    std::vector<uint8_t> out;
    out.reserve(kRunWindow);
    for (uint32_t i : order_) {
      out.insert(out.end(), &mem_[i * entry_], &mem_[i * entry_] + entry_);
      if (out.size() + entry_ > kRunWindow) {
        if (!kdx::FileWrite(run.file, out.data(), out.size())) return RM_STATUS_IO_ERROR;
        out.clear();
      }
    }
    if (!out.empty() && !kdx::FileWrite(run.file, out.data(), out.size())) return RM_STATUS_IO_ERROR;
    run.entries = order_.size();
  } catch (const std::bad_alloc&) {
    return RM_STATUS_OUT_OF_MEMORY;
  }
  std::vector<uint8_t>().swap(mem_);
  std::vector<uint32_t>().swap(order_);
  return RM_STATUS_OK;
}

void KeySpool::Drop() {
  for (Run& r : runs_) {
    if (r.file != kdx::kNoFile) kdx::FileClose(r.file);
    if (!r.removed) kdx::FileRemove(r.path.c_str());
  }
  runs_.clear();
  std::vector<uint8_t>().swap(mem_);
  std::vector<uint32_t>().swap(order_);
  heap_.clear();
  memNext_ = 0;
}

// ---- The merge ----------------------------------------------------------------

const uint8_t* KeySpool::Head(size_t source) const {
  if (source == runs_.size()) return &mem_[order_[memNext_] * entry_];
  const Run& r = runs_[source];
  return &r.buffer[r.at];
}

// The next window of a run; false at its end or on a failed read (*st).
bool KeySpool::Fill(Run* r, uint16_t* st) {
  if (r->at < r->end) return true;
  if (r->left == 0) return false;
  uint64_t want = std::min<uint64_t>(r->left, kRunWindow / entry_) * entry_;
  size_t got = 0;
  if (!kdx::FileRead(r->file, r->buffer.data(), static_cast<size_t>(want), &got) || got != want) {
    *st = RM_STATUS_IO_ERROR;
    return false;
  }
  r->at = 0;
  r->end = got;
  r->left -= want / entry_;
  return true;
}

uint16_t KeySpool::StartMerge() {
  uint16_t st = RM_STATUS_OK;
  try {
    SortMemory();
    heap_.clear();
    memNext_ = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
      Run& r = runs_[i];
      int64_t pos = 0;
      if (!kdx::FileSeek(r.file, 0, kdx::SeekFrom::kStart, &pos)) return RM_STATUS_IO_ERROR;
      r.buffer.resize(std::max(entry_, kRunWindow / entry_ * entry_));
      r.at = r.end = 0;
      r.left = r.entries;
      if (Fill(&r, &st)) heap_.push_back(i);
      if (st != RM_STATUS_OK) return st;
    }
    if (!order_.empty()) heap_.push_back(runs_.size());
  } catch (const std::bad_alloc&) {
    return RM_STATUS_OUT_OF_MEMORY;
  }
  auto greater = [this](size_t a, size_t b) { return std::memcmp(Head(a), Head(b), entry_) > 0; };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  return RM_STATUS_OK;
}

bool KeySpool::Next(const uint8_t** entry, uint16_t* st) {
  *st = RM_STATUS_OK;
  auto greater = [this](size_t a, size_t b) { return std::memcmp(Head(a), Head(b), entry_) > 0; };
  // The source whose entry went out last steps on first.
  if (!heap_.empty() && *entry != nullptr) {
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    size_t s = heap_.back();
    bool more;
    if (s == runs_.size()) {
      more = ++memNext_ < order_.size();
    } else {
      runs_[s].at += entry_;
      more = Fill(&runs_[s], st);
      if (*st != RM_STATUS_OK) return false;
    }
    if (more) {
      std::push_heap(heap_.begin(), heap_.end(), greater);
    } else {
      heap_.pop_back();
    }
  }
  if (heap_.empty()) return false;
  *entry = Head(heap_.front());
  return true;
}

}  // namespace rm
