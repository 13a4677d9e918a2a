// The thin platform layer: the process heap, byte-stream files with 64-bit
// offsets, and yielding the processor. Everything that differs between Win32
// and POSIX lives behind these functions (platform_posix.cpp,
// platform_win32.cpp); nothing above them uses an OS header.
#ifndef KDX_FRAME_PLATFORM_H_
#define KDX_FRAME_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace kdx {

// ---- Heap -----------------------------------------------------------------
// Plain and zero-filled allocation; null on failure. HeapFree(nullptr) is a
// no-op.
void* HeapAllocate(size_t n);
void* HeapAllocateZero(size_t n);
void HeapRelease(void* p);

// ---- Files ----------------------------------------------------------------
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum class FileMode {
  kRead,             // existing file, binary reading
  kCreateWrite,      // created or truncated, binary writing
  kCreateReadWrite,  // created or truncated, binary reading and writing
  kReadWrite,        // existing file, reading and writing
};

enum class SeekFrom { kStart, kCurrent, kEnd };

// Opens `path` unchanged; kNoFile on failure.
FileHandle FileOpen(const char* path, FileMode mode);
// Reads up to n bytes; the count read goes to *got (0 at end of file).
// False on an I/O error.
bool FileRead(FileHandle f, void* buf, size_t n, size_t* got);
// Writes all n bytes; false unless every byte was written.
bool FileWrite(FileHandle f, const void* buf, size_t n);
// Moves the file position; the new position goes to *pos when given.
bool FileSeek(FileHandle f, int64_t offset, SeekFrom from, int64_t* pos);
// Size of an open file.
bool FileSize(FileHandle f, int64_t* size);
// Forces written data to stable storage.
bool FileSync(FileHandle f);
// Closes the file; false when the close reports an error.
bool FileClose(FileHandle f);
// Removes a file by name; false if it could not be removed.
bool FileRemove(const char* path);
// Renames a file, replacing the target.
bool FileRename(const char* from, const char* to);

// ---- Threads --------------------------------------------------------------
void ThreadYield();

}  // namespace kdx

#endif  // KDX_FRAME_PLATFORM_H_
