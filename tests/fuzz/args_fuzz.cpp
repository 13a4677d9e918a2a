// Fuzz target for kdxutil's command-line parsing: any bytes, split at zero
// bytes into arguments, read against a command declaring options of every
// value kind (flags, values, values given once, key numbers, page sizes,
// options that exclude each other, aliases, the three owner-option forms
// of two files), then every value given to --segment goes through its
// strict parser. Checks that nothing crashes or reads out of
// bounds, and that a problem never shows what followed an option's "=" (it
// may be a secret typed in the wrong place): that text is replaced by a
// marker that no problem may contain.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/key_segments.h"
#include "fuzz/fuzz_support.h"

namespace {

using kdx_fuzz::Check;

// What a value typed after an "=" is replaced by: a problem that shows it
// shows what followed the "=".
const char kMarker[] = "\x7fVALUE\x7f";

bool ShowsMarker(const std::string& problem) { return problem.find(kMarker) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      // The marker's byte never comes from the input itself.
      current.push_back(data[i] == 0x7f ? '?' : static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  // Every option's text after its "=" becomes the marker.
  for (std::string& a : args) {
    size_t eq = a.find('=');
    if (a.size() > 1 && a[0] == '-' && eq != std::string::npos) a = a.substr(0, eq + 1) + kMarker;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  using kdxutil::ValueKind;
  static const kdxutil::CommandSpec entry = {
      "fuzz", "ARGS", "", "",
      {{"--key", nullptr, ValueKind::kKeyNumber, "N", "", "one order"},
       {"--first-key", nullptr, ValueKind::kFlag, nullptr, "", "one order"},
       {"--page", nullptr, ValueKind::kPageSize, "N", "", nullptr},
       {"--segment", nullptr, ValueKind::kTextOnce, "SEGMENTS", "", nullptr},
       {"--output", "-o", ValueKind::kText, "FILE", "", nullptr},
       {"--force", nullptr, ValueKind::kFlag, nullptr, "", nullptr},
       {"--one-key", "--key-only", ValueKind::kFlag, nullptr, "", nullptr},
       kdxutil::OwnerOptionSpec("--owner", ""),
       kdxutil::OwnerOptionSpec("--target-owner", "")},
      nullptr, "", nullptr};
  kdxutil::Invocation in(entry, kdxutil::Options{});
  std::string problem;
  bool ok = in.Parse(static_cast<int>(args.size()), argv.data(), &problem);
  Check(ok || !problem.empty());
  Check(!ShowsMarker(problem));
  if (!ok || in.help()) return 0;
  Check(in.Number("--key", -1) <= 118 && in.Number("--page", 512) % 512 == 0);
  if (in.Given("--segment")) {
    std::vector<uint8_t> key;
    std::string error;
    for (bool unique : {false, true})
      kdxutil::ParseKeySegments(in.Text("--segment").c_str(), unique, &key, &error);
  }
  return 0;
}
