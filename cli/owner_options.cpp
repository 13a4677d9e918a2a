// Reading owner names for kdxutil from a terminal prompt, a file or an
// environment variable, never from the command line itself.
#include "cli/owner_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <conio.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace kdxutil {

namespace {

bool ReadHidden(const char* prompt, std::string* out) {
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  out->clear();
#if defined(_WIN32)
  for (;;) {
    int c = _getch();
    if (c == '\r' || c == '\n' || c == EOF) break;
    if (c == 3) return false;
    if (c == 8) {
      if (!out->empty()) out->pop_back();
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
#else
  struct termios saved;
  bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') out->push_back(static_cast<char>(c));
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  std::fprintf(stderr, "\n");
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

}  // namespace

std::string OptionName(const char* arg) {
  std::string name(arg);
  size_t eq = name.find('=');
  return eq == std::string::npos ? name : name.substr(0, eq) + "=...";
}

void Scrub(std::string* s) {
  volatile char* p = s->empty() ? nullptr : &(*s)[0];
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

OwnerOption::OwnerOption(const char* prefix) : prefix_(prefix) {}

OwnerOption::~OwnerOption() { Scrub(&value_); }

bool OwnerOption::Parse(int argc, char** argv, int* i, std::string* error) {
  std::string arg = argv[*i];
  std::string base = "--" + prefix_ + "owner-";
  if (arg.compare(0, base.size(), base) != 0) return false;
  std::string form = arg.substr(base.size());
  if (form == "prompt") {
    kind_ = kPrompt;
    return true;
  }
  if (form != "file" && form != "env") return false;
  if (*i + 1 >= argc) {
    *error = arg + " needs a value";
    return true;
  }
  kind_ = form == "file" ? kFile : kEnv;
  source_ = argv[++*i];
  return true;
}

bool OwnerOption::Resolve(const char* what, std::string* error) {
  Scrub(&value_);
  switch (kind_) {
    case kNone: return true;
    case kPrompt: {
      std::string prompt = std::string("Owner name for ") + what + ": ";
      if (!ReadHidden(prompt.c_str(), &value_)) {
        *error = "no owner name was entered";
        return false;
      }
      break;
    }
    case kFile: {
      FILE* f = std::fopen(source_.c_str(), "rb");
      if (f == nullptr) {
        *error = "cannot read the owner name file " + source_;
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
        *error = "the environment variable " + source_ + " is not set";
        return false;
      }
      value_ = v;
      break;
    }
  }
  if (value_.size() > 8) {
    Scrub(&value_);
    *error = std::string("the owner name for ") + what + " is longer than 8 characters";
    return false;
  }
  return true;
}

}  // namespace kdxutil
