// kdxutil index DATAFILE INDEXFILE (--key-desc KEY.desc | --segment SEGMENTS)
//               [--unique] [--replace] [owner options]
#ifndef KDX_CLI_CMD_INDEX_H_
#define KDX_CLI_CMD_INDEX_H_

#include "cli/options.h"

namespace kdxutil {

int RunIndex(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_INDEX_H_
