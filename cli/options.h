// The options every kdxutil command knows, given before the command name
// or among its own options.
#ifndef KDX_CLI_OPTIONS_H_
#define KDX_CLI_OPTIONS_H_

namespace kdxutil {

struct Options {
  bool quiet = false;    // no progress display, no summaries
  bool verbose = false;  // the engine calls' timings and counts
};

}  // namespace kdxutil

#endif  // KDX_CLI_OPTIONS_H_
