// The file-level group of a whole-file description: the items that fill
// the FileSpec, in their fixed order.
#ifndef KDX_DESC_FILE_GROUP_H_
#define KDX_DESC_FILE_GROUP_H_

#include <cstdint>

#include "desc/token_reader.h"

namespace kdx {

// Reads the group into the FileSpec at `fileSpec`. fileFlags and the
// reserved byte are cleared first; every other field is written only by its
// item. When the input ends within the group, the description ends there
// without error and the fields not read keep what they held. The group
// ends at the first token none of its remaining items takes; that token
// stays current. Returns 0 or the detail of the first failure.
int32_t ReadFileGroup(TokenCursor* tokens, uint8_t* fileSpec);

}  // namespace kdx

#endif  // KDX_DESC_FILE_GROUP_H_
