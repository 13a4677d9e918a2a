// Reading owner names for kdxutil from a terminal prompt, a file or an
// environment variable, never from the command line itself; core dumps
// off while one is held.
#include "cli/owner_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/io_seam.h"
#include "cli/platform.h"

namespace kdxutil {

namespace {

bool ReadHidden(const char* prompt, std::string* out) {
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  out->clear();
  if (!ReadLineWithoutEcho(out)) return false;
  std::fprintf(stderr, "\n");
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

// Core dumps are off while any owner name is held and back to what they
// were once the last one is wiped. On Windows the crash dialog (and the
// report it would send) is turned off instead.
int g_namesHeld = 0;

void HoldName() {
  if (g_namesHeld++ == 0) DisableCrashDumps();
}

void ReleaseName() {
  if (g_namesHeld == 0 || --g_namesHeld > 0) return;
  RestoreCrashDumps();
}

}  // namespace

bool CoreDumpsDisabled() { return g_namesHeld > 0; }

void Scrub(std::string* s) {
  volatile char* p = s->empty() ? nullptr : &(*s)[0];
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

OwnerOption::OwnerOption(const char* prefix) : prefix_(prefix) {}

OwnerOption::~OwnerOption() { Wipe(); }

void OwnerOption::Wipe() {
  Scrub(&value_);
  if (held_) ReleaseName();
  held_ = false;
}

void OwnerOption::AddForms(std::vector<OptionForm>* forms) const {
  std::string base = "--" + prefix_ + "owner-";
  forms->push_back({base + "prompt", "", false});
  forms->push_back({base + "file", "", true});
  forms->push_back({base + "env", "", true});
}

std::string OwnerOption::OptionGiven() const {
  std::string base = "--" + prefix_ + "owner-";
  switch (kind_) {
    case kPrompt: return base + "prompt";
    case kFile: return base + "file";
    case kEnv: return base + "env";
    case kNone: break;
  }
  return base + "...";
}

bool OwnerOption::Take(const GivenOption& given, std::string* problem) {
  std::string base = "--" + prefix_ + "owner-";
  if (given.name.compare(0, base.size(), base) != 0) return false;
  std::string form = given.name.substr(base.size());
  Kind kind = form == "prompt" ? kPrompt : form == "file" ? kFile : form == "env" ? kEnv : kNone;
  if (kind == kNone) return false;
  if (kind_ != kNone) {
    *problem = "give one of " + base + "prompt, " + base + "file and " + base + "env, once";
    return true;
  }
  kind_ = kind;
  source_ = given.value;
  return true;
}

bool OwnerOption::Resolve(const char* what, std::string* problem) {
  Wipe();
  if (kind_ == kNone) return true;
  HoldName();
  held_ = true;
  switch (kind_) {
    case kNone: break;
    case kPrompt: {
      std::string prompt = std::string("Owner name for ") + what + ": ";
      if (!ReadHidden(prompt.c_str(), &value_)) {
        *problem = "no owner name was entered";
        Wipe();
        return false;
      }
      break;
    }
    case kFile: {
      // The file name may be the secret itself, given by mistake: the
      // message names the option only.
      FILE* f = SeamOpen(source_.c_str(), "rb");
      if (f == nullptr) {
        *problem = "cannot read the file given with " + OptionGiven() + " (" +
                   std::strerror(errno) + ")";
        Wipe();
        return false;
      }
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n' && c != '\r' && value_.size() < 64)
        value_.push_back(static_cast<char>(c));
      std::fclose(f);
      break;
    }
    case kEnv: {
      const char* v = std::getenv(source_.c_str());
      if (v == nullptr) {
        *problem = "the environment variable given with " + OptionGiven() + " is not set";
        Wipe();
        return false;
      }
      value_ = v;
      break;
    }
  }
  if (value_.size() > 8) {
    Wipe();
    *problem = std::string("the owner name for ") + what + " (" + OptionGiven() +
               ") is longer than 8 characters";
    return false;
  }
  return true;
}

}  // namespace kdxutil
