// kdxutil schema DATAFILE [-o FILE.desc] [owner options]: opens a data
// file, takes its statistics, and writes the description of its layout
// with the library's description writer, so that `kdxutil create` can
// make an equivalent (empty) file from it. The description starts with a
// comment naming the data file and the date.
//
// The statistics hold the ACS definitions themselves, not where they came
// from. A definition of international sort rules is written as its
// country and code page ids; a named collating table is written as an ACS
// file beside the description, FILE-N.ACS for ACS number N (FILE being the
// description's name without its extension, uppercased, or the data file's
// when the description goes to standard output), and named with "name=".
// The description reader opens such names relative to the current
// directory, so the description is used from its own directory.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/data_file_command.h"
#include "cli/description_output.h"
#include "cli/io_seam.h"
#include "cli/messages.h"
#include "cli/staged_output.h"
#include "cli/write_limit.h"
#include "desc/acs_list.h"
#include "frame/bytes.h"
#include "kdxut32.h"
#include "stat/statbuf.h"

namespace kdxutil {

namespace {

// Today's date (UTC) as YYYY-MM-DD.
std::string Today() {
  std::time_t now = std::time(nullptr);
  const std::tm* t = std::gmtime(&now);
  if (t == nullptr) return "an unknown date";
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t->tm_year + 1900, t->tm_mon + 1,
                t->tm_mday);
  return date;
}

// The leading comment. A file name holding the comment's end mark gets a
// blank inside the mark, so that the comment stays one comment.
std::string Comment(const std::string& dataFile) {
  std::string name = dataFile;
  for (size_t at; (at = name.find("*/")) != std::string::npos;) name.insert(at + 1, " ");
  return " Layout of " + name + ", written by kdxutil schema on " + Today() + ". ";
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The directory part of a path (with its separator) and the file name
// without its extension.
void SplitPath(const std::string& path, std::string* dir, std::string* stem) {
  size_t slash = path.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  *dir = path.substr(0, start);
  std::string name = path.substr(start);
  size_t dot = name.rfind('.');
  *stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// An ACS file, written beside its name and moved there only once the
// description that names it is in place: a schema that fails leaves no
// ACS file of its own behind, and an earlier one is kept.
struct AcsFile {
  std::string path;
  unsigned acs;
  StagedOutput out;
};

// Writes `definition` to a new staged ACS file for `path`. False, with the
// reason printed, when it cannot be written.
bool WriteAcsFile(const std::string& path, const uint8_t* definition, AcsFile* file) {
  file->path = path;
  std::string problem;
  if (!file->out.Begin(path, StagedOutput::kBinary, &problem)) {
    Problem("schema", path, "cannot write the ACS file: " + problem);
    return false;
  }
  std::FILE* f = SeamOpen(file->out.path().c_str(), "wb");
  bool written = f != nullptr && SeamWrite(definition, KDX_ACS_SIZE, f) == KDX_ACS_SIZE;
  if (f != nullptr) written = SeamClose(f) && written;
  if (!written) {
    std::string reason = WriteLimitReason(file->out.path());
    Problem("schema", path,
            "cannot write the ACS file: " + (reason.empty() ? SystemReason() : reason));
  }
  return written;
}

// Builds the ACS source list for the keys of `stat`: each key's first
// alternate segment names the key's ACS (by its ACS number with key flag
// 0x0400, else the first definition). A named table is written as an ACS
// file (staged in *files), once per ACS number. False, with the reason
// printed, when a definition is of another kind or an ACS file cannot be
// written.
bool BuildAcsSources(const uint8_t* stat, const std::string& outDir, const std::string& stem,
                     std::vector<std::unique_ptr<AcsFile>>* files,
                     std::vector<uint8_t>* sources) {
  kdx::SegmentWalk walk = kdx::WalkFileSegments(stat);
  std::vector<bool> written(KDX_MAX_ACS, false);
  unsigned keys = kdx::GetU8(stat, KDX_FS_KEY_COUNT);
  unsigned segment = 0;
  sources->clear();
  for (unsigned key = 0; key < keys && segment < walk.segments; ++key) {
    int acs = -1;
    uint16_t flags;
    do {
      const uint8_t* seg = stat + kdx::SegmentOffsetFile(segment++);
      flags = kdx::GetU16(seg, KDX_SS_KEY_FLAGS);
      if (acs < 0 && (flags & KDX_KF_ALTERNATE))
        acs = (flags & KDX_KF_CASE_OR_ACS_NUMBER) ? kdx::GetU8(seg, KDX_SS_ACS_NUMBER) : 0;
    } while ((flags & KDX_KF_SEGMENTED) && segment < walk.segments);
    if (acs < 0) {
      sources->push_back(0);
      continue;
    }
    size_t offset = kdx::AcsOffsetFile(walk.segments) + KDX_ACS_SIZE * static_cast<size_t>(acs);
    if (acs >= KDX_MAX_ACS || offset + KDX_ACS_SIZE > KDX_STAT_BUFFER_SIZE) {
      Problem("schema", "", "key " + std::to_string(key) + " names ACS " + std::to_string(acs) +
                                ", beyond the statistics");
      return false;
    }
    const uint8_t* d = stat + offset;
    if (d[KDX_ACS_KIND] == KDX_ACS_KIND_INTERNATIONAL) {
      sources->push_back(kdx::kAcsFromCountry);
      sources->insert(sources->end(), d + KDX_ACS_COUNTRY_ID, d + KDX_ACS_COUNTRY_ID + 4);
      continue;
    }
    if (d[KDX_ACS_KIND] != KDX_ACS_KIND_TABLE) {
      char kind[8];
      std::snprintf(kind, sizeof kind, "0x%02X", d[KDX_ACS_KIND]);
      Problem("schema", "", "ACS " + std::to_string(acs) + " (key " + std::to_string(key) +
                                ") is of an unknown kind (" + kind + ")");
      return false;
    }
    std::string name = Upper(stem) + "-" + std::to_string(acs) + ".ACS";
    if (name.size() > kdx::kMaxAcsName || name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
      Problem("schema", name,
              "cannot be named in a description (blanks, or longer than " +
                  std::to_string(kdx::kMaxAcsName) + " characters); choose another output name");
      return false;
    }
    if (!written[static_cast<size_t>(acs)]) {
      files->push_back(std::make_unique<AcsFile>());
      files->back()->acs = static_cast<unsigned>(acs);
      if (!WriteAcsFile(outDir + name, d, files->back().get())) return false;
      written[static_cast<size_t>(acs)] = true;
    }
    sources->push_back(kdx::kAcsFromFile);
    sources->insert(sources->end(), name.begin(), name.end());
    sources->push_back(0);
  }
  return true;
}

}  // namespace

int RunSchema(Invocation& in) {
  DataFileCommand c;
  int exitCode = kExitOk;
  if (!PrepareDataFileCommand(in, &c, &exitCode)) return exitCode;

  // ACS files go beside the description, or to the current directory.
  std::string outDir, stem, ignored;
  SplitPath(c.haveOutFile ? c.outFile : c.dataFile, c.haveOutFile ? &outDir : &ignored, &stem);
  std::vector<uint8_t> sources;
  std::vector<std::unique_ptr<AcsFile>> acsFiles;
  if (!BuildAcsSources(c.stat.data(), outDir, stem, &acsFiles, &sources)) return kExitFailure;
  sources.resize(KDX_ACS_SOURCES_SIZE, 0);

  exitCode = WriteDescriptionFile(c.stat.data(), Comment(c.dataFile), sources.data(),
                                  KDX_LAYOUT_FILE, c.out(), "schema");
  if (exitCode != kExitOk) return exitCode;
  for (const std::unique_ptr<AcsFile>& f : acsFiles) {
    std::string problem;
    if (!f->out.Commit(&problem)) {
      Problem("schema", f->path, "cannot write the ACS file the description names: " + problem);
      return kExitFailure;
    }
    Summary(c.options, "schema", f->path, "ACS " + std::to_string(f->acs) + " written");
  }
  if (c.haveOutFile)
    Summary(c.options, "schema", c.outFile, "description of " + c.dataFile + " written");
  return kExitOk;
}

}  // namespace kdxutil
