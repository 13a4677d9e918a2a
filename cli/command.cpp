// Reading a kdxutil command line against the command's declaration: the
// forms each option takes, its value read as its kind says, and the rules
// for an option given twice or beside one it excludes.
#include "cli/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/messages.h"

namespace kdxutil {

namespace {

// "--index-owner" -> "index-", the prefix OwnerOption takes.
std::string OwnerPrefix(const char* name) {
  // Keeps what lies between the two dashes and the final "owner": "--index-owner" has 13
  // characters, so 13 - 2 - 5 = 6 are taken from position 2, giving "index-", and "--owner" gives
  // an empty prefix. The name of a kOwner option must therefore start with "--" and end in
  // "owner".
  std::string s = name;
  return s.substr(2, s.size() - 2 - std::strlen("owner"));
}

bool Once(ValueKind kind) {
  return kind == ValueKind::kTextOnce || kind == ValueKind::kKeyNumber ||
         kind == ValueKind::kPageSize;
}

// The problem of a value that is not of its kind, or of one given twice.
std::string ValueProblem(const OptionSpec& o) {
  // The number kinds have one text for both a bad value and a second one, so the default is
  // reached only for a repeated kTextOnce.
  switch (o.kind) {
    case ValueKind::kKeyNumber: return std::string(o.name) + " takes one key number from 0 to 118";
    case ValueKind::kPageSize:
      return std::string(o.name) + " takes one page size: 512, 1024, ... 4096";
    default: return std::string(o.name) + " is given twice";
  }
}

}  // namespace

OptionSpec OwnerOptionSpec(const char* name, const char* whose) {
  return {name, nullptr, ValueKind::kOwner, nullptr, whose, nullptr};
}

std::string UsageLine(const CommandSpec& entry) {
  return std::string("usage: kdxutil ") + entry.name + " " + entry.args + "\n";
}

// values_ and owners_ run parallel to entry.options, so one index from IndexOf serves all three.
// The declaration is held by reference and must outlive the invocation.
Invocation::Invocation(const CommandSpec& entry, const Options& global)
    : entry_(entry), options_(global), values_(entry.options.size()) {
  for (const OptionSpec& o : entry.options)
    owners_.push_back(o.kind == ValueKind::kOwner
                          ? std::make_unique<OwnerOption>(OwnerPrefix(o.name).c_str())
                          : nullptr);
}

bool Invocation::Parse(int argc, char** argv, std::string* problem) {
  std::vector<OptionForm> forms;
  for (size_t i = 0; i < entry_.options.size(); ++i) {
    const OptionSpec& o = entry_.options[i];
    if (o.kind == ValueKind::kOwner)
      owners_[i]->AddForms(&forms);
    else
      forms.push_back({o.name, o.alias != nullptr ? o.alias : "", o.kind != ValueKind::kFlag});
  }
  if (!ParseCommandLine(argc, argv, forms, &line_, problem)) return false;
  // Returns before any value is interpreted, so a bad key number beside --help does not hide the
  // help; an unknown option has already failed above.
  if (line_.help) return true;
  options_.quiet = options_.quiet || line_.quiet;
  options_.verbose = options_.verbose || line_.verbose;
  for (const GivenOption& g : line_.options)
    if (!Interpret(g, problem)) return false;
  return true;
}

bool Invocation::Interpret(const GivenOption& given, std::string* problem) {
  // Owner options go first because their forms, such as --owner-file, are not names in
  // entry_.options, and IndexOf would abort on them. *problem must be empty on entry, since it
  // decides the result once an owner has taken the option.
  for (const std::unique_ptr<OwnerOption>& owner : owners_)
    if (owner != nullptr && owner->Take(given, problem)) return problem->empty();
  size_t i = IndexOf(given.name.c_str());
  const OptionSpec& o = entry_.options[i];
  Value& v = values_[i];
  if (o.exclusive != nullptr) {
    // The scan includes the option itself, so --segment given twice is answered with the shared
    // problem too, although its kind is kText.
    for (size_t j = 0; j < entry_.options.size(); ++j) {
      const char* other = entry_.options[j].exclusive;
      if (values_[j].given && other != nullptr && std::strcmp(other, o.exclusive) == 0) {
        *problem = o.exclusive;
        return false;
      }
    }
  }
  // A value given once may follow an empty one, which names nothing.
  if (Once(o.kind) && v.given && !(o.kind == ValueKind::kTextOnce && v.text.empty())) {
    *problem = ValueProblem(o);
    return false;
  }
  if ((o.kind == ValueKind::kKeyNumber && !ParseKeyNumber(given.value.c_str(), &v.number)) ||
      (o.kind == ValueKind::kPageSize && !ParsePageSize(given.value.c_str(), &v.number))) {
    *problem = ValueProblem(o);
    return false;
  }
  // Set only after every check, so a refused value never counts as given.
  v.given = true;
  v.text = given.value;
  return true;
}

size_t Invocation::IndexOf(const char* name) const {
  for (size_t i = 0; i < entry_.options.size(); ++i)
    if (std::strcmp(entry_.options[i].name, name) == 0) return i;
  // A handler asking for an option its command does not declare.
  std::fprintf(stderr, "kdxutil %s: %s is not declared\n", entry_.name, name);
  std::abort();
}

bool Invocation::Given(const char* name) const { return values_[IndexOf(name)].given; }

const std::string& Invocation::Text(const char* name) const { return values_[IndexOf(name)].text; }

// Key 0 is a real key, so the caller picks a value outside the range for "not given"; RunSave
// passes -1.
int Invocation::Number(const char* name, int absent) const {
  const Value& v = values_[IndexOf(name)];
  return v.given ? v.number : absent;
}

// The option must be declared as kOwner: for other kinds the entry in owners_ is null.
OwnerOption& Invocation::Owner(const char* name) { return *owners_[IndexOf(name)]; }

int Invocation::UsageError(const std::string& problem) const {
  Problem(entry_.name, "", problem);
  std::fprintf(stderr, "%s", UsageLine(entry_).c_str());
  std::fprintf(stderr, "Try 'kdxutil help %s' for more.\n", entry_.name);
  return kExitUsage;
}

}  // namespace kdxutil
