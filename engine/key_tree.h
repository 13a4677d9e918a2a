// The in-memory order of one key: a B+tree of (normalised key, position)
// entries, positions being the records' 1-based ordinals. The normalised
// key of every record (also of records left out of the key) is kept in one
// array indexed by position, so an entry is only an 8-byte key prefix and a
// position. Entries are unique (the position breaks ties, so duplicates come
// in insertion order), nothing is ever removed, and a cursor stays usable
// across inserts through the tree's version number.
#ifndef RM_ENGINE_KEY_TREE_H_
#define RM_ENGINE_KEY_TREE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rm {

class KeyTree {
 public:
  static constexpr int kCapacity = 64;  // entries per node
  static constexpr int kMaxDepth = 16;

  struct Node {
    bool leaf = true;
    int count = 0;
    uint64_t prefix[kCapacity];
    uint32_t position[kCapacity];
    Node* child[kCapacity + 1];  // inner nodes: child[i] holds entries before separator i
    Node* next = nullptr;        // leaves, in order
    Node* prev = nullptr;
  };

  // Where an entry sits (or would be inserted).
  struct Cursor {
    Node* leaf = nullptr;
    int index = 0;
    bool valid() const { return leaf != nullptr; }
  };

  // Search state kept for an insert.
  struct Locus {
    Node* path[kMaxDepth];
    int slot[kMaxDepth];
    int depth = 0;
    Node* leaf = nullptr;
    int index = 0;
  };

  explicit KeyTree(uint32_t keyLength);
  ~KeyTree();
  KeyTree(const KeyTree&) = delete;
  KeyTree& operator=(const KeyTree&) = delete;

  uint32_t keyLength() const { return keyLength_; }
  uint64_t version() const { return version_; }
  size_t size() const { return size_; }

  // Room for the normalised key of `position` and for one insert's node
  // splits; throws std::bad_alloc, changing nothing visible.
  void Reserve(uint32_t position);
  // The normalised key kept for a position (Reserve'd before).
  uint8_t* KeySlot(uint32_t position) { return &keys_[static_cast<size_t>(position) * keyLength_]; }
  const uint8_t* KeyOf(uint32_t position) const {
    return &keys_[static_cast<size_t>(position) * keyLength_];
  }

  // Finds the insert place of (key, position); the key must be in its slot.
  void Locate(uint32_t position, Locus* at) const;
  // True when the entry before the locus has the key bytes of `position`.
  bool PrecedingKeyEqual(const Locus& at, uint32_t position) const;
  // Inserts at a fresh locus; uses only reserved nodes.
  void InsertAt(Locus* at, uint32_t position);

  Cursor First() const;
  // First entry ordered after (key of `position`, `position`); the record
  // itself need not be in the tree.
  Cursor After(uint32_t position) const;
  Cursor Next(Cursor c) const {
    if (c.index + 1 < c.leaf->count) {
      ++c.index;
      return c;
    }
    return Normalize(c.leaf, c.index + 1);
  }
  uint32_t PositionAt(Cursor c) const { return c.leaf->position[c.index]; }
  // The position `d` entries after the cursor when it lies in the cursor's
  // leaf or the next one, else 0: a cheap look-ahead for prefetching.
  uint32_t PositionAhead(Cursor c, int d) const {
    const Node* leaf = c.leaf;
    int i = c.index + d;
    if (i >= leaf->count) {
      i -= leaf->count;
      leaf = leaf->next;
      if (!leaf || i >= leaf->count) return 0;
    }
    return leaf->position[i];
  }

 private:
  uint64_t PrefixOf(const uint8_t* key) const;
  // <0, 0, >0 as entry (prefix, position) compares with the probe.
  int Compare(uint64_t prefix, uint32_t position, uint64_t probePrefix, const uint8_t* probeKey,
              uint32_t probePosition) const;
  void Descend(uint64_t probePrefix, const uint8_t* probeKey, uint32_t probePosition,
               Locus* at) const;
  Node* TakeSpare(bool leaf);
  // Puts an entry into a leaf with room, at `index`.
  static void PutEntry(Node* leaf, int index, uint64_t prefix, uint32_t position);
  Cursor Normalize(Node* leaf, int index) const;

  uint32_t keyLength_;
  std::vector<uint8_t> keys_;
  Node* root_;
  int height_ = 1;
  size_t size_ = 0;
  uint64_t version_ = 0;
  std::vector<Node*> spare_;
  std::vector<Node*> all_;
};

}  // namespace rm

#endif  // RM_ENGINE_KEY_TREE_H_
