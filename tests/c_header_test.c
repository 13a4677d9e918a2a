/* A host written in C: compiles against the public header and calls every
   operation through the shipped library with a null status pointer. */
#include <stdio.h>

#include "kdxut32.h"

static int16_t KDX_API Progress(uint32_t count, uint32_t userValue) {
  (void)count;
  (void)userValue;
  return 0;
}

int main(void) {
  int failures = 0;
  ProgressCallback cb = Progress;
  if (KDXStatToReport(0, 0, 0, 0, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDXDescToStat(0, 0, 0, 0, 0, KDX_LAYOUT_FILE, 0, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDXSave(0, "a", "b", 0, 0, 0, 0, 1, 0, cb, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDXLoad(0, "a", "b", 0, 1, 0, cb, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDXCopy(0, "a", "b", 0, 0, 0, 1, 0, cb, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDXIndex(0, "a", "b", 0, 0, 1, 0, cb, 0) != KDX_BAD_STATUS_POINTER) failures++;
  if (KDX_STAT_BUFFER_SIZE != 16 + 119 * 16 + 119 * 265) failures++;
  printf("%s\n", failures ? "FAILED" : "ok");
  return failures != 0;
}
