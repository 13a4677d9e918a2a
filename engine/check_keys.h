// The key databases as the integrity check reads them: one function that
// decodes a key database's leaf entry into the (normalised value prefix,
// position) pairs it holds, and one that walks a key database's pages and
// hands on every pair in key order. The layout read here is the one
// file_format.h describes (key: the normalised value, at most
// kLongKeyPrefix bytes of it; value: the big-endian position); an entry
// whose value holds duplicates (LMDB's sub-pages and sub-databases) is read
// as the positions it holds under one value, in ascending order.
#ifndef RM_ENGINE_CHECK_KEYS_H_
#define RM_ENGINE_CHECK_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/store_walk.h"

namespace rm {

struct KeyPair {
  const uint8_t* value = nullptr;  // the normalised value, or its first kLongKeyPrefix bytes
  size_t valueLength = 0;
  uint32_t position = 0;
  uint64_t page = 0;               // the leaf page it was read from
};

// The pairs one leaf entry holds, each handed to `pair`; false with *why
// when the entry cannot be one of a key database. The pages of a
// sub-database of duplicates go to `reach` (may be empty), as a walk's do.
bool DecodeKeyEntry(store_walk::PageSource& source, uint64_t lastPage,
                    const store_walk::Entry& e, const std::function<void(const KeyPair&)>& pair,
                    const std::function<bool(uint64_t, uint64_t)>& reach, std::string* why);

// Walks the key database `db` with `walk` (its reach and finding set by the
// caller) and hands on every pair in key order.
store_walk::TreeCounts WalkKeyDatabase(store_walk::TreeWalk& walk, const store_walk::DbRecord& db,
                                       const std::function<void(const KeyPair&)>& pair);

}  // namespace rm

#endif  // RM_ENGINE_CHECK_KEYS_H_
