// A scriptable stand-in for the record manager, for the library's tests.
// Installed through SetRecordManagerEntry, it keeps an in-memory model of
// data files (records in physical order, orders by key, positions, current
// record, piece reads and appends), logs every call it receives, and lets a
// test replace the outcome of chosen calls ("the 3rd call of operation 24
// returns status 80 and length 0").
#ifndef KDX_TESTS_FAKE_ENGINE_H_
#define KDX_TESTS_FAKE_ENGINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recmgr/recmgr.h"
#include "records.h"

namespace kdx {

// The model answers with the protocol's statuses (rm_status.h), some of
// them as another engine may: an invalid key number is
// RM_STATUS_OTHER_INVALID_KEY_NUMBER (6), and a malformed piece or append
// descriptor, or a piece read the file does not offer, is
// RM_STATUS_INVALID_OPERATION (1).

// One data file of the model.
struct FakeFile {
  std::string path;
  std::string owner;                              // required owner name; empty: none
  std::vector<Bytes> records;                     // physical order
  std::map<int, std::vector<size_t>> keyOrder;    // key number -> record indexes;
                                                  // a key not listed reads in physical order
  int keyCount = 1;                               // key numbers 0 .. keyCount-1 are valid
  Bytes stat;                                     // operation 15's answer; empty: a FileSpec
                                                  // with the record count is made up
  bool pieceReads = true;                         // whether operation 23 with -2 works
  uint16_t pieceRefusal = RM_STATUS_INVALID_OPERATION;  // its status when it does not
  size_t uniqueLength = 0;                        // inserts whose first bytes equal an
                                                  // existing record's get status 5
};

// A statistics buffer with a file version, a key count and the first
// segment's key number: what load and copy read from a data file.
Bytes FakeStat(uint8_t version, uint8_t keys, uint8_t firstKey);

// Position of record i as operation 22 gives it and operation 23 takes it.
uint32_t FakePosition(size_t index);

// One call as the engine received it.
struct FakeCall {
  uint16_t op;
  uint8_t keyNumber;  // as the byte arrived: -1 is 255, -2 is 254
  uint8_t keyLength;
  uint32_t lengthIn;
  uint32_t lengthOut;
  uint16_t status;
  std::string file;  // path of the file the position block belongs to
  const void* data;  // the data buffer's address
  bool dataNull;
  bool keyNull;
  Bytes dataHead;         // first bytes of the data buffer on entry (up to
                          // 32, never beyond lengthIn)
  std::string key;        // key buffer on entry, up to its NUL (at most 64)
  uint32_t trackerInUse;  // live tracked items when the call arrived
};

// Replaces the outcome of calls of one operation.
struct FakeOverride {
  uint16_t op;
  int nth;  // this operation's nth call (from 1); 0: every call
  uint16_t status;
  bool runModel = true;  // let the model act first, then replace its status
  int32_t length = -1;   // replaces the returned length when not negative
};

class FakeEngine {
 public:
  FakeEngine();   // installs itself as the engine entry
  ~FakeEngine();  // restores the real entry
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  FakeFile& AddFile(const std::string& path);
  FakeFile* Find(const std::string& path);
  void Script(const FakeOverride& o) { overrides_.push_back(o); }

  const std::vector<FakeCall>& calls() const { return calls_; }
  // The operations received, in order.
  std::vector<uint16_t> Ops() const;
  // Calls of one operation.
  std::vector<FakeCall> CallsOf(uint16_t op) const;
  // Files still open.
  size_t OpenCount() const { return opens_.size(); }

  // Runs after each call is logged.
  std::function<void(const FakeCall&)> onCall;

 private:
  struct Open {
    std::string path;
    long current = -1;    // current record (physical index)
    size_t returned = 0;  // bytes of the current record handed out
    int key = -1;         // key of the key-order cursor
    size_t cursor = 0;    // place in that key's order
  };

  static uint16_t RM_API Entry(uint16_t op, void* pb, void* data, uint32_t* length, void* key,
                               uint8_t keyLength, uint8_t keyNumber);
  uint16_t Model(uint16_t op, void* pb, uint8_t* data, uint32_t* length, void* key,
                 uint8_t keyNumber, std::string* file);
  uint16_t Deliver(Open& o, FakeFile& f, size_t index, uint8_t* data, uint32_t* length);
  Open* OpenOf(void* pb);

  std::deque<FakeFile> files_;  // stable references for AddFile
  std::vector<FakeOverride> overrides_;
  std::vector<FakeCall> calls_;
  std::map<uint16_t, int> counts_;
  std::map<uint32_t, Open> opens_;
  uint32_t nextId_ = 1;
};

}  // namespace kdx

#endif  // KDX_TESTS_FAKE_ENGINE_H_
