// The texts of the library's result codes and of its 40xx detail codes
// (include/kdxut32.h), one row per code. kdxutil's messages are made from
// them.
#ifndef KDX_FRAME_CODES_H_
#define KDX_FRAME_CODES_H_

#include "frame/code_table.h"

namespace kdx {

CodeTable ResultCodes();
CodeTable DetailCodes();

}  // namespace kdx

#endif  // KDX_FRAME_CODES_H_
