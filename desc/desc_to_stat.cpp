// KDXDescToStat: reads a description file into a statistics buffer, the
// creation layout of a whole data file (layout 1) or the segments of one
// key (layout 2), with the leading comment's text and the ACS source list.
#include <cstring>

#include "desc/acs_list.h"
#include "desc/comment.h"
#include "desc/desc_args.h"
#include "desc/diagnostics.h"
#include "desc/file_group.h"
#include "desc/segment_group.h"
#include "desc/text_reader.h"
#include "desc/token_reader.h"
#include "frame/bytes.h"
#include "frame/check.h"
#include "frame/operations.h"
#include "frame/platform.h"
#include "frame/tracker.h"

namespace kdx {

namespace {

constexpr int16_t kErrorInComment = -1;
constexpr int16_t kErrorInFileGroup = 0;
constexpr int16_t kSucceeded = -2;

// Files and memory fail with 4003; everything the text itself gets wrong
// with 4004.
uint16_t ResultFor(int32_t detail) {
  return detail == KDX_D_TEXT_FILE || detail == KDX_D_NO_MEMORY || detail == KDX_D_ACS_FILE
             ? KDX_FILE_FAILED
             : KDX_FAILED;
}

class DescReader {
 public:
  DescReader(FileHandle file, uint8_t* stat, char* commentText, uint8_t* acsSources,
             uint16_t layout, int16_t* errorSegment, DescDiagnostics* diagnostics)
      : reader_(file),
        tokens_(&reader_),
        stat_(stat),
        commentText_(commentText),
        acsSources_(acsSources),
        layout_(layout),
        errorSegment_(errorSegment),
        diagnostics_(diagnostics) {
    tokens_.set_diagnostics(diagnostics);
  }

  // Reads the whole description; 0 or the detail of the first failure.
  int32_t Read() {
    int32_t detail = ReadComment();
    if (detail == 0 && layout_ == KDX_LAYOUT_FILE) detail = ReadFileLevel();
    if (detail == 0 && (layout_ == KDX_LAYOUT_KEY || GetU8(stat_, KDX_FS_KEY_COUNT) > 0))
      detail = ReadSegments();
    if (detail == 0 && run_.usesAcs) detail = ResolvePending();
    if (detail == 0 && run_.usesAcs) detail = FinishKeys();
    if (detail == 0 && run_.usesAcs) detail = WriteDefinitions();
    if (detail == 0 && run_.usesAcs && acsSources_ != nullptr) detail = WriteSourceList();
    return detail;
  }

  void Release() { acs_.Release(); }

  // After the read, with diagnostics: the text after the end of a
  // description that read, the note of a failure only when it is the
  // failure the read ended with, and every note placed in the file. What
  // this reads changes nothing the read produced.
  void Diagnose(int32_t detail) {
    DescDiagnostics* d = diagnostics_;
    if (detail == 0 && !reader_.failed()) {
      d->segment = 0;
      const Token& next = tokens_.Current();
      if (!next.end() && !reader_.failed()) NoteWarning(d, DescWhy::kNotRead, nullptr, next);
    }
    if (d->fault.detail != detail) d->fault = DescNote{};
    LocatePlaces(&reader_, d);
  }

 private:
  // A read error of the description file overrides what the step made of
  // the bytes it got.
  int32_t Checked(int32_t detail) { return reader_.failed() ? KDX_D_TEXT_FILE : detail; }

  int32_t ReadComment() {
    *errorSegment_ = kErrorInComment;
    char* text = commentText_;
    if (text == nullptr) {
      text = static_cast<char*>(TrackedAlloc(KDX_COMMENT_BUFFER_SIZE));
      if (text == nullptr) return KDX_D_NO_MEMORY;
    }
    int32_t detail = Checked(ReadLeadingComment(&reader_, text));
    if (text != commentText_) TrackedFree(text);
    return detail;
  }

  int32_t ReadFileLevel() {
    *errorSegment_ = kErrorInFileGroup;
    int32_t detail = Checked(ReadFileGroup(&tokens_, stat_));
    if (diagnostics_ != nullptr) diagnostics_->keys = GetU8(stat_, KDX_FS_KEY_COUNT);
    // The token that ended the group is read again by the segment group.
    if (detail == 0 && tokens_.held() && !tokens_.Current().end() && !tokens_.PutBack())
      detail = KDX_D_TEXT_FILE;
    return detail;
  }

  int32_t ReadSegments() {
    *errorSegment_ = 0;
    run_.first = stat_ + (layout_ == KDX_LAYOUT_FILE ? KDX_FILE_SPEC_SIZE : 0);
    run_.keys = layout_ == KDX_LAYOUT_FILE ? GetU8(stat_, KDX_FS_KEY_COUNT) : 1;
    int32_t detail = Checked(ReadSegmentGroup(&tokens_, &acs_, &run_));
    *errorSegment_ = run_.segmentNumber;
    // Keys that need more segments than a buffer holds are refused here,
    // before anything walks the keys.
    if (detail == 0 && run_.keysDone < run_.keys) detail = KDX_D_TOO_MANY;
    return detail;
  }

  // Alternate segments without an ACS clause of their own take the
  // last entry of the list: one given after the last segment, or else the
  // last segment's own.
  int32_t ResolvePending() {
    bool anyPending = false;
    for (unsigned i = 0; i < run_.segments; ++i) anyPending = anyPending || run_.pending[i];
    if (!anyPending) return 0;
    uint8_t trailing = kPendingAcs;
    if (diagnostics_ != nullptr) diagnostics_->segment = 0;
    int32_t detail = Checked(ReadAcsIntoList(&reader_, &acs_, &trailing, diagnostics_));
    if (detail != 0) return detail;
    if (trailing == kPendingAcs) {
      unsigned last = run_.segments - 1;
      bool alternate = (GetU16(Segment(last), KDX_SS_KEY_FLAGS) & KDX_KF_ALTERNATE) != 0;
      if (!alternate || run_.pending[last]) return KDX_D_ACS_MISSING;
    }
    uint8_t number = static_cast<uint8_t>(acs_.count() - 1);
    for (unsigned i = 0; i < run_.segments; ++i)
      if (run_.pending[i]) PutU8(Segment(i), KDX_SS_ACS_NUMBER, number);
    return 0;
  }

  // With more than one ACS, every alternate segment names its ACS by
  // number. Each key's first alternate segment fixes the key's ACS, which
  // the key's first segment also carries; the key's other alternate
  // segments must name the same one.
  int32_t FinishKeys() {
    if (acs_.count() > 1)
      for (unsigned i = 0; i < run_.segments; ++i) {
        uint16_t flags = GetU16(Segment(i), KDX_SS_KEY_FLAGS);
        if (flags & KDX_KF_ALTERNATE)
          PutU16(Segment(i), KDX_SS_KEY_FLAGS, flags | KDX_KF_CASE_OR_ACS_NUMBER);
      }
    unsigned key = 0;
    unsigned keyStart = 0;
    keyAcs_[0] = kNoAcs;
    for (unsigned i = 0; i < run_.segments; ++i) {
      uint8_t* seg = Segment(i);
      uint16_t flags = GetU16(seg, KDX_SS_KEY_FLAGS);
      if (flags & KDX_KF_ALTERNATE) {
        uint8_t number = GetU8(seg, KDX_SS_ACS_NUMBER);
        if (keyAcs_[key] == kNoAcs) {
          keyAcs_[key] = number;
          PutU8(Segment(keyStart), KDX_SS_ACS_NUMBER, number);
        } else if (keyAcs_[key] != number) {
          *errorSegment_ = static_cast<int16_t>(i + 1);
          return KDX_D_ACS_CONFLICT;
        }
      }
      if ((flags & KDX_KF_SEGMENTED) == 0 && i + 1 < run_.segments) {
        keyAcs_[++key] = kNoAcs;
        keyStart = i + 1;
      }
    }
    return 0;
  }

  int32_t WriteDefinitions() {
    uint8_t* out = run_.first + KDX_SEGMENT_SPEC_SIZE * run_.segments;
    for (unsigned i = 0; i < acs_.count(); ++i) {
      int32_t detail = acs_.WriteDefinition(i, out + KDX_ACS_SIZE * i);
      if (detail != 0) {
        NoteAcsFileFault(i, detail);
        return detail;
      }
    }
    return 0;
  }

  // One entry per key: 0 for a key without an alternate segment, else the
  // source of its ACS.
  int32_t WriteSourceList() {
    uint8_t* out = acsSources_;
    for (unsigned key = 0; key < run_.keys; ++key) {
      if (keyAcs_[key] == kNoAcs) {
        *out++ = 0;
        continue;
      }
      size_t n = acs_.WriteSource(keyAcs_[key], out);
      if (n == 0) return KDX_D_INTERNAL;
      out += n;
    }
    return 0;
  }

  uint8_t* Segment(unsigned i) { return run_.first + KDX_SEGMENT_SPEC_SIZE * i; }

  // The ACS file of entry i cannot be read: the note points at the clause
  // that named it first.
  void NoteAcsFileFault(unsigned i, int32_t detail) {
    DescDiagnostics* d = diagnostics_;
    if (d == nullptr) return;
    d->fault = DescNote{};
    d->fault.why = DescWhy::kAcsFile;
    d->fault.detail = detail;
    d->fault.segment = d->acsOrigins[i].segment;
    d->fault.place = d->acsOrigins[i].place;
    std::strncpy(d->acsFileName, acs_.name(i), kMaxAcsName);
    d->acsFileName[kMaxAcsName] = '\0';
  }

  static constexpr int kNoAcs = -1;

  TextReader reader_;
  TokenCursor tokens_;
  uint8_t* stat_;
  char* commentText_;
  uint8_t* acsSources_;
  uint16_t layout_;
  int16_t* errorSegment_;
  DescDiagnostics* diagnostics_;
  AcsList acs_;
  SegmentRun run_{};
  int keyAcs_[KDX_MAX_KEYS] = {};
};

}  // namespace

uint16_t DescToStat(void* statBuffer, char* commentText, void* acsSources, const char* fileName,
                    uint32_t layoutType, int16_t* errorSegment, int32_t* status) {
  return DescToStatDiagnosed(statBuffer, commentText, acsSources, fileName, layoutType,
                             errorSegment, status, nullptr);
}

uint16_t DescToStatDiagnosed(void* statBuffer, char* commentText, void* acsSources,
                             const char* fileName, uint32_t layoutType, int16_t* errorSegment,
                             int32_t* status, DescDiagnostics* diagnostics) {
  if (diagnostics != nullptr) diagnostics->Start(static_cast<uint16_t>(layoutType & 0xFFFF));
  if (CheckPointer(status, 4, kAccessReadWrite) != 0) return KDX_BAD_STATUS_POINTER;
  if (CheckPointer(statBuffer, 0, kAccessRead) != 0)
    return Fail(status, KDX_FAILED, KDX_D_STAT_POINTER);
  if (commentText != nullptr &&
      CheckPointer(commentText, KDX_COMMENT_BUFFER_SIZE, kAccessWrite) != 0)
    return Fail(status, KDX_FAILED, KDX_D_COMMENT_POINTER);
  uint16_t layout = 0;
  if (int32_t detail = CheckDescNameAndLayout(fileName, layoutType, &layout))
    return Fail(status, KDX_FAILED, detail);

  // A caller that passes no errorSegment does not want it: nothing is
  // written there.
  int16_t unwanted = 0;
  int16_t* where = errorSegment != nullptr ? errorSegment : &unwanted;

  FileHandle file = FileOpen(fileName, FileMode::kRead);
  if (file == kNoFile) return Fail(status, KDX_FILE_FAILED, KDX_D_TEXT_FILE);
  DescReader reader(file, static_cast<uint8_t*>(statBuffer), commentText,
                    static_cast<uint8_t*>(acsSources), layout, where, diagnostics);
  int32_t detail = reader.Read();
  if (detail == 0) *where = kSucceeded;
  reader.Release();
  if (diagnostics != nullptr) reader.Diagnose(detail);
  bool closed = FileClose(file);
  if (detail != 0) return Fail(status, ResultFor(detail), detail);
  if (!closed) return Fail(status, KDX_FILE_FAILED, KDX_D_TEXT_FILE);
  return Fail(status, KDX_OK, 0);
}

}  // namespace kdx
