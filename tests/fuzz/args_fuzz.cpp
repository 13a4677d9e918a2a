// Fuzz target for kdxutil's command-line parsing: any bytes, split at zero
// bytes into arguments, parsed against option forms of every kind (flags,
// options with values, aliases, the three owner-option forms of two
// files), then every value given to --key, --page and --segment goes
// through its strict parser. Checks that nothing crashes or reads out of
// bounds, and that a problem never shows what followed an option's "=" (it
// may be a secret typed in the wrong place): that text is replaced by a
// marker that no problem may contain.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/key_segments.h"
#include "cli/owner_options.h"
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

  using kdxutil::OptionForm;
  std::vector<OptionForm> forms = {{"--key", "", true},     {"--page", "", true},
                                   {"--segment", "", true}, {"--output", "-o", true},
                                   {"--force", "", false},  {"--one-key", "--key-only", false}};
  kdxutil::OwnerOption owner(""), target("target-");
  owner.AddForms(&forms);
  target.AddForms(&forms);
  kdxutil::CommandLine line;
  std::string problem;
  bool ok = kdxutil::ParseCommandLine(static_cast<int>(args.size()), argv.data(), forms, &line,
                                      &problem);
  Check(ok || !problem.empty());
  Check(!ShowsMarker(problem));
  if (!ok) return 0;
  for (const kdxutil::GivenOption& o : line.options) {
    std::string error;
    if (owner.Take(o, &error) || target.Take(o, &error)) {
      Check(!ShowsMarker(error));
      continue;
    }
    int n = 0;
    if (o.name == "--key") kdxutil::ParseKeyNumber(o.value.c_str(), &n);
    if (o.name == "--page") kdxutil::ParsePageSize(o.value.c_str(), &n);
    if (o.name == "--segment") {
      std::vector<uint8_t> key;
      for (bool unique : {false, true}) kdxutil::ParseKeySegments(o.value.c_str(), unique, &key, &error);
    }
  }
  return 0;
}
