// kdxutil load SEQFILE DATAFILE [owner options]
#ifndef KDX_CLI_CMD_LOAD_H_
#define KDX_CLI_CMD_LOAD_H_

#include "cli/options.h"

namespace kdxutil {

int RunLoad(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_LOAD_H_
