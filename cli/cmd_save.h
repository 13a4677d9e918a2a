// kdxutil save DATAFILE SEQFILE [--key N | --index INDEXFILE] [owner options]
#ifndef KDX_CLI_CMD_SAVE_H_
#define KDX_CLI_CMD_SAVE_H_

#include "cli/options.h"

namespace kdxutil {

int RunSave(int argc, char** argv, const Options& options);

}  // namespace kdxutil

#endif  // KDX_CLI_CMD_SAVE_H_
