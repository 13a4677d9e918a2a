// The export table of the shipped kdxut32.dll, read from the file: exactly
// the thirteen names at their frozen ordinals, each underscored name the
// same entry as its plain name, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/pe_reader.h"

namespace kdx {
namespace {

// Loads the DLL's bytes and checks what it exports and imports through the PE readers. The path is
// relative, so the tests depend on the working directory; a file that cannot be opened yields an
// empty vector, which each test rejects before parsing. Results are keyed by ordinal or sorted
// before comparison, so the order of entries in the image does not matter.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExportTable, ExactlyTheFrozenNamesAndOrdinals) {
  std::vector<uint8_t> image = ReadFile("kdxut32.dll");
  ASSERT_FALSE(image.empty()) << "kdxut32.dll not found beside the test";
  std::vector<PeExport> exports;
  std::string error;
  ASSERT_TRUE(ReadPeExports(image, &exports, &error)) << error;
  const std::map<uint32_t, std::string> want = {
      {1, "KDXCopy"},         {2, "_KDXCopy"},        {3, "KDXDescToStat"}, {4, "_KDXDescToStat"},
      {5, "KDXIndex"},        {6, "_KDXIndex"},       {7, "KDXLoad"},       {8, "_KDXLoad"},
      {9, "KDXSave"},         {10, "_KDXSave"},       {11, "KDXStatToReport"},
      {12, "_KDXStatToReport"}, {13, "_LibMain"},
  };
  std::map<uint32_t, std::string> got;
  std::map<uint32_t, uint32_t> rva;
  for (const PeExport& e : exports) {
    // An entry exported under two names arrives twice with the same ordinal; the second emplace
    // then fails and is reported instead of being dropped silently.
    EXPECT_TRUE(got.emplace(e.ordinal, e.name).second) << "ordinal " << e.ordinal << " twice";
    rva[e.ordinal] = e.rva;
  }
  EXPECT_EQ(got, want);
  // Odd ordinals hold the plain names and the next even one the underscored twin: 1 with 2, up to
  // 11 with 12.
  for (uint32_t plain = 1; plain < 13; plain += 2)
    EXPECT_EQ(rva[plain], rva[plain + 1]) << want.at(plain) << " and its twin differ";
  std::vector<uint32_t> entries;
  for (auto& [ordinal, address] : rva) entries.push_back(address);
  std::sort(entries.begin(), entries.end());
  // Six pairs and _LibMain make seven distinct addresses; two functions sharing one address would
  // give fewer. unique only drops neighbours, hence the sort.
  EXPECT_EQ(std::unique(entries.begin(), entries.end()) - entries.begin(), 7);
}

}  // namespace
}  // namespace kdx

namespace kdx {
namespace {

TEST(ImportTable, RecordManagerImportedByOrdinalsOneToThreeOnly) {
  std::vector<uint8_t> image = ReadFile("kdxut32.dll");
  ASSERT_FALSE(image.empty());
  std::vector<PeImport> imports;
  std::string error;
  ASSERT_TRUE(ReadPeImports(image, &imports, &error)) << error;
  std::vector<uint16_t> ordinals;
  std::vector<std::string> dlls;
  for (const PeImport& i : imports) {
    std::string dll;
    // Lower-cased because Windows ignores case in DLL names, so KERNEL32.dll and kernel32.dll
    // count as one.
    for (char c : i.dll) dll.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (std::find(dlls.begin(), dlls.end(), dll) == dlls.end()) dlls.push_back(dll);
    if (dll != "rmapi32.dll") continue;
    EXPECT_TRUE(i.byOrdinal) << "rmapi32.dll imported by name: " << i.name;
    ordinals.push_back(i.ordinal);
  }
  std::sort(ordinals.begin(), ordinals.end());
  // Duplicates are kept, so an ordinal imported twice fails here as well.
  EXPECT_EQ(ordinals, (std::vector<uint16_t>{1, 2, 3}));
  // Besides the record manager, only Windows system DLLs.
  for (const std::string& d : dlls)
    EXPECT_TRUE(d == "rmapi32.dll" || d == "kernel32.dll" || d == "msvcrt.dll" ||
                d == "advapi32.dll" || d == "bcrypt.dll" || d == "user32.dll")
        << d;
}

}  // namespace
}  // namespace kdx
