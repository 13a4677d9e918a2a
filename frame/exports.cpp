// The exported entry points. Each forwards to its operation; none lets an
// exception cross the C interface. On 32-bit Windows they are stdcall and
// the module definition file exports them, with their underscored twins, at
// fixed ordinals; natively the underscored names are aliases of the same
// functions.
#include "frame/operations.h"
#include "kdxut32.h"

namespace {

// Any escaping exception becomes an internal failure with the status
// stored when the pointer is usable.
uint16_t Escaped(int32_t* status) {
  // With nowhere to store a detail code, the return value alone has to tell the caller, so this
  // test must come before the store below.
  if (status == nullptr) return KDX_BAD_STATUS_POINTER;
  *status = KDX_D_INTERNAL;
  return KDX_FAILED;
}

}  // namespace

extern "C" {

// The unnamed first argument is accepted and dropped, here and in the other five entry points; the
// operation receives the remaining arguments in their declared order.
uint16_t KDX_API KDXStatToReport(uint32_t, const void* statBuffer, const char* dataFileName,
                                 const char* reportFileName, int32_t* status) {
  try {
    return kdx::StatToReport(statBuffer, dataFileName, reportFileName, status);
  } catch (...) {
    // The handler takes every C++ exception type, so a std::bad_alloc that gets out of the
    // operation is reported as KDX_D_INTERNAL, not as KDX_D_NO_MEMORY.
    return Escaped(status);
  }
}

// When an exception escapes, the handler writes `status` alone; errorSegment, commentText and the
// buffers keep whatever the operation had put there by then.
uint16_t KDX_API KDXDescToStat(uint32_t, void* statBuffer, char* commentText, void* acsSources,
                               const char* fileName, uint32_t layoutType, int16_t* errorSegment,
                               int32_t* status) {
  try {
    return kdx::DescToStat(statBuffer, commentText, acsSources, fileName, layoutType,
                           errorSegment, status);
  } catch (...) {
    return Escaped(status);
  }
}

// The file and owner names share one type, so the compiler cannot catch two that are swapped. The
// data file comes first here, while KDXLoad takes the sequential file first.
uint16_t KDX_API KDXSave(uint32_t, const char* dataFileName, const char* seqFileName,
                         const char* indexFileName, uint32_t keyNumber, const char* ownerName,
                         const char* indexOwnerName, uint32_t interval, int32_t* status,
                         ProgressCallback callback, uint32_t userValue) {
  try {
    return kdx::Save(dataFileName, seqFileName, indexFileName, keyNumber, ownerName,
                     indexOwnerName, interval, status, callback, userValue);
  } catch (...) {
    return Escaped(status);
  }
}

uint16_t KDX_API KDXLoad(uint32_t, const char* seqFileName, const char* dataFileName,
                         const char* ownerName, uint32_t interval, int32_t* status,
                         ProgressCallback callback, uint32_t userValue) {
  try {
    return kdx::Load(seqFileName, dataFileName, ownerName, interval, status, callback,
                     userValue);
  } catch (...) {
    return Escaped(status);
  }
}

// Both file names come first, then both owner names, source before target in each pair; keyNumber
// follows them, whereas in KDXSave it stands ahead of the owner names.
uint16_t KDX_API KDXCopy(uint32_t, const char* sourceFileName, const char* targetFileName,
                         const char* sourceOwnerName, const char* targetOwnerName,
                         uint32_t keyNumber, uint32_t interval, int32_t* status,
                         ProgressCallback callback, uint32_t userValue) {
  try {
    return kdx::Copy(sourceFileName, targetFileName, sourceOwnerName, targetOwnerName,
                     keyNumber, interval, status, callback, userValue);
  } catch (...) {
    return Escaped(status);
  }
}

uint16_t KDX_API KDXIndex(uint32_t, const char* dataFileName, const char* indexFileName,
                          const void* keySegments, const char* ownerName, uint32_t interval,
                          int32_t* status, ProgressCallback callback, uint32_t userValue) {
  // The try block also covers an exception thrown by the callback, if the operation lets it
  // through.
  try {
    return kdx::Index(dataFileName, indexFileName, keySegments, ownerName, interval, status,
                      callback, userValue);
  } catch (...) {
    return Escaped(status);
  }
}

#if defined(_WIN32)
// The module entry: returns 1 for every reason and does nothing else.
int KDX_API LibMain(void*, uint32_t, void*) { return 1; }
#else
// The attribute makes the declared name a second symbol for the function named in the argument.
// The target must be defined in this same source file, and #name has to equal its linker name,
// which holds because extern "C" keeps the names unmangled. Default visibility keeps the alias
// exported even in a build that hides symbols by default.
#define KDX_ALIAS(name) __attribute__((alias(#name), visibility("default")))
// These declarations have no body: a call to _KDXStatToReport runs KDXStatToReport itself, handler
// included. Each repeats the parameter list of its target, so a change to a signature above has to
// be made here too.
uint16_t _KDXStatToReport(uint32_t, const void*, const char*, const char*, int32_t*)
    KDX_ALIAS(KDXStatToReport);
uint16_t _KDXDescToStat(uint32_t, void*, char*, void*, const char*, uint32_t, int16_t*, int32_t*)
    KDX_ALIAS(KDXDescToStat);
uint16_t _KDXSave(uint32_t, const char*, const char*, const char*, uint32_t, const char*,
                  const char*, uint32_t, int32_t*, ProgressCallback, uint32_t) KDX_ALIAS(KDXSave);
uint16_t _KDXLoad(uint32_t, const char*, const char*, const char*, uint32_t, int32_t*,
                  ProgressCallback, uint32_t) KDX_ALIAS(KDXLoad);
uint16_t _KDXCopy(uint32_t, const char*, const char*, const char*, const char*, uint32_t,
                  uint32_t, int32_t*, ProgressCallback, uint32_t) KDX_ALIAS(KDXCopy);
uint16_t _KDXIndex(uint32_t, const char*, const char*, const void*, const char*, uint32_t,
                   int32_t*, ProgressCallback, uint32_t) KDX_ALIAS(KDXIndex);
#endif

}  // extern "C"
