// B+tree of one key's (normalised key, position) entries.
#include "engine/key_tree.h"

#include <cstring>
#include <new>

namespace rm {

KeyTree::KeyTree(uint32_t keyLength) : keyLength_(keyLength) {
  // An empty leaf serves as the first root, so descents need no null check. Each node is also
  // entered in all_, the list the destructor frees, which covers spares that were never used.
  root_ = new Node();
  all_.push_back(root_);
}

KeyTree::~KeyTree() {
  for (Node* n : all_) delete n;
}

// Packs the leading key bytes big-endian, so comparing two integers gives the byte order. Shorter
// keys are shifted to the top: bytes 12 34 (hex) become 0x1234000000000000.
uint64_t KeyTree::PrefixOf(const uint8_t* key) const {
  uint64_t v = 0;
  uint32_t n = keyLength_ < 8 ? keyLength_ : 8;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | key[i];
  return n == 8 ? v : v << (8 * (8 - n));
}

int KeyTree::Compare(uint64_t prefix, uint32_t position, uint64_t probePrefix,
                     const uint8_t* probeKey, uint32_t probePosition) const {
  if (prefix != probePrefix) return prefix < probePrefix ? -1 : 1;
  // With at most 8 key bytes, equal prefixes mean equal keys; only longer keys need a look into
  // the key array.
  if (keyLength_ > 8) {
    int c = std::memcmp(KeyOf(position) + 8, probeKey + 8, keyLength_ - 8);
    if (c != 0) return c;
  }
  return position < probePosition ? -1 : position > probePosition ? 1 : 0;
}

void KeyTree::Reserve(uint32_t position) {
  // Positions start at 1, so slot 0 goes unused and the extra slot makes `position` itself
  // addressable. The resize below may move the array, which invalidates pointers taken earlier
  // from KeySlot or KeyOf.
  size_t need = (static_cast<size_t>(position) + 1) * keyLength_;
  if (keys_.size() < need) {
    if (keys_.capacity() < need) keys_.reserve(need < 4096 ? 4096 : need * 2);
    keys_.resize(need);
  }
  // The worst insert splits one node on every level and adds a new root: at height 1 that is two
  // nodes.
  while (spare_.size() < static_cast<size_t>(height_) + 1) {
    Node* n = new Node();
    try {
      all_.push_back(n);
    } catch (...) {
      delete n;
      throw;
    }
    spare_.push_back(n);
  }
}

KeyTree::Node* KeyTree::TakeSpare(bool leaf) {
  Node* n = spare_.back();
  spare_.pop_back();
  n->leaf = leaf;
  n->count = 0;
  n->next = n->prev = nullptr;
  return n;
}

void KeyTree::Descend(uint64_t pp, const uint8_t* pk, uint32_t ppos, Locus* at) const {
  Node* n = root_;
  at->depth = 0;
  // Finds the first separator greater than the probe. An equal one sends the search right, since a
  // separator is a copy of the first entry its right-hand leaf had at the split.
  while (!n->leaf) {
    int lo = 0, hi = n->count;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (Compare(n->prefix[mid], n->position[mid], pp, pk, ppos) <= 0) lo = mid + 1;
      else hi = mid;
    }
    at->path[at->depth] = n;
    at->slot[at->depth] = lo;
    ++at->depth;
    n = n->child[lo];
  }
  // Finds the first entry not less than the probe; the index equals count when the whole leaf is
  // smaller.
  int lo = 0, hi = n->count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Compare(n->prefix[mid], n->position[mid], pp, pk, ppos) < 0) lo = mid + 1;
    else hi = mid;
  }
  at->leaf = n;
  at->index = lo;
}

void KeyTree::Locate(uint32_t position, Locus* at) const {
  const uint8_t* key = KeyOf(position);
  Descend(PrefixOf(key), key, position, at);
}

bool KeyTree::PrecedingKeyEqual(const Locus& at, uint32_t position) const {
  const Node* leaf = at.leaf;
  int i = at.index - 1;
  if (i < 0) {
    leaf = leaf->prev;
    if (!leaf) return false;
    i = leaf->count - 1;
  }
  return std::memcmp(KeyOf(leaf->position[i]), KeyOf(position), keyLength_) == 0;
}

void KeyTree::PutEntry(Node* leaf, int index, uint64_t prefix, uint32_t position) {
  for (int i = leaf->count; i > index; --i) {
    leaf->prefix[i] = leaf->prefix[i - 1];
    leaf->position[i] = leaf->position[i - 1];
  }
  leaf->prefix[index] = prefix;
  leaf->position[index] = position;
  ++leaf->count;
}

// The locus must come from Locate with no insert since, and Reserve must have run, because
// TakeSpare doesn't check for an empty list.
void KeyTree::InsertAt(Locus* at, uint32_t position) {
  const uint8_t* key = KeyOf(position);
  uint64_t pre = PrefixOf(key);
  Node* leaf = at->leaf;
  int idx = at->index;
  ++version_;
  ++size_;
  if (leaf->count < kCapacity) {
    PutEntry(leaf, idx, pre, position);
    return;
  }
  // Split the leaf. Appending at the far right keeps the left leaf full, so
  // ascending inserts fill leaves completely.
  Node* right = TakeSpare(true);
  int mid = (idx == kCapacity && leaf->next == nullptr) ? kCapacity : kCapacity / 2;
  right->count = kCapacity - mid;
  std::memcpy(right->prefix, leaf->prefix + mid, sizeof(uint64_t) * right->count);
  std::memcpy(right->position, leaf->position + mid, sizeof(uint32_t) * right->count);
  leaf->count = mid;
  right->next = leaf->next;
  if (right->next) right->next->prev = right;
  leaf->next = right;
  right->prev = leaf;
  if (idx < mid) PutEntry(leaf, idx, pre, position);
  else PutEntry(right, idx - mid, pre, position);

  // Read only after the new entry is placed, as it may have become the right leaf's first.
  uint64_t sepPre = right->prefix[0];
  uint32_t sepPos = right->position[0];
  Node* newChild = right;
  for (int level = at->depth - 1;; --level) {
    if (level < 0) {
      Node* r = TakeSpare(false);
      r->count = 1;
      r->prefix[0] = sepPre;
      r->position[0] = sepPos;
      r->child[0] = root_;
      r->child[1] = newChild;
      root_ = r;
      ++height_;
      return;
    }
    Node* p = at->path[level];
    int slot = at->slot[level];
    if (p->count < kCapacity) {
      // child[slot] stays as the left half, so only the children after it move, making room for
      // the new one at slot + 1.
      for (int i = p->count; i > slot; --i) {
        p->prefix[i] = p->prefix[i - 1];
        p->position[i] = p->position[i - 1];
        p->child[i + 1] = p->child[i];
      }
      p->prefix[slot] = sepPre;
      p->position[slot] = sepPos;
      p->child[slot + 1] = newChild;
      ++p->count;
      return;
    }
    // Split the inner node around the middle separator, which moves up.
    uint64_t tp[kCapacity + 1];
    uint32_t tq[kCapacity + 1];
    Node* tc[kCapacity + 2];
    for (int i = 0, j = 0; i <= kCapacity; ++i) {
      if (i == slot) {
        tp[i] = sepPre;
        tq[i] = sepPos;
      } else {
        tp[i] = p->prefix[j];
        tq[i] = p->position[j];
        ++j;
      }
    }
    for (int i = 0, j = 0; i <= kCapacity + 1; ++i) {
      if (i == slot + 1) tc[i] = newChild;
      else tc[i] = p->child[j++];
    }
    // With 64 per node, the 65 separators divide as 0-31 for p, 32 moving up and 33-64 for q; the
    // 66 children divide 33 and 33.
    int half = (kCapacity + 1) / 2;
    Node* q = TakeSpare(false);
    p->count = half;
    for (int i = 0; i < half; ++i) {
      p->prefix[i] = tp[i];
      p->position[i] = tq[i];
      p->child[i] = tc[i];
    }
    p->child[half] = tc[half];
    q->count = kCapacity - half;
    for (int i = 0; i < q->count; ++i) {
      q->prefix[i] = tp[half + 1 + i];
      q->position[i] = tq[half + 1 + i];
      q->child[i] = tc[half + 1 + i];
    }
    q->child[q->count] = tc[kCapacity + 1];
    sepPre = tp[half];
    sepPos = tq[half];
    newChild = q;
  }
}

// Turns an index past a leaf's end into the next leaf's first entry, or an invalid cursor after
// the last leaf.
KeyTree::Cursor KeyTree::Normalize(Node* leaf, int index) const {
  while (leaf && index >= leaf->count) {
    leaf = leaf->next;
    index = 0;
  }
  Cursor c;
  c.leaf = leaf;
  c.index = index;
  return c;
}

KeyTree::Cursor KeyTree::First() const {
  Node* n = root_;
  while (!n->leaf) n = n->child[0];
  return Normalize(n, 0);
}

KeyTree::Cursor KeyTree::After(uint32_t position) const {
  const uint8_t* key = KeyOf(position);
  Locus at;
  // Probing with position + 1 skips the entry itself: if one key has positions 3 and 7, After(3)
  // lands on 7.
  Descend(PrefixOf(key), key, position + 1, &at);
  return Normalize(at.leaf, at.index);
}


}  // namespace rm
