// The code tables against the headers that define the codes: every result
// and detail macro of kdxut32.h, and every status of rm_status.h that this
// engine answers, has its row with the same name and value, and every row
// has its macro; texts are there and tell codes apart.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "frame/codes.h"
#include "recmgr/status_texts.h"
#include "test_support.h"

namespace kdx {
namespace {

using Macros = std::map<std::string, int32_t>;

// The numeric macros of a header between two lines (each found by its
// start), those whose name matches `name`.
Macros MacrosOf(const std::string& header, const std::string& from, const std::string& to,
                const std::regex& name) {
  std::vector<uint8_t> bytes = ReadAll(SourcePath(header));
  std::string text(bytes.begin(), bytes.end());
  size_t begin = text.find(from);
  size_t end = text.find(to, begin);
  EXPECT_NE(begin, std::string::npos) << header << ": " << from;
  EXPECT_NE(end, std::string::npos) << header << ": " << to;
  std::string part = text.substr(begin, end - begin);
  Macros found;
  std::regex define(R"(#define\s+(\w+)\s+(\d+)\b)");
  for (std::sregex_iterator it(part.begin(), part.end(), define), last; it != last; ++it) {
    std::string macro = (*it)[1];
    if (std::regex_match(macro, name)) found[macro] = std::stoi((*it)[2]);
  }
  return found;
}

void ExpectSameCodes(const Macros& macros, const CodeTable& table) {
  EXPECT_FALSE(macros.empty());
  Macros rows;
  std::set<std::string> texts;
  for (const CodeText& row : table) {
    EXPECT_TRUE(rows.emplace(row.name, row.code).second) << "two rows for " << row.name;
    ASSERT_NE(row.text, nullptr) << row.name;
    EXPECT_STRNE(row.text, "") << row.name;
    EXPECT_TRUE(texts.insert(row.text).second) << row.name << ": text of another code";
  }
  for (const auto& m : macros) {
    auto it = rows.find(m.first);
    if (it == rows.end()) {
      ADD_FAILURE() << m.first << " has no row";
    } else {
      EXPECT_EQ(it->second, m.second) << m.first;
    }
  }
  for (const auto& r : rows)
    if (macros.count(r.first) == 0) ADD_FAILURE() << r.first << " is not a macro of the header";
}

TEST(CodeTables, ResultsAndDetailsAreThePublicHeadersMacros) {
  ExpectSameCodes(MacrosOf("include/kdxut32.h", "---- Result codes", "---- Detail codes",
                           std::regex("KDX_\\w+")),
                  ResultCodes());
  ExpectSameCodes(
      MacrosOf("include/kdxut32.h", "---- Detail codes", "---- Sizes", std::regex("KDX_D_\\w+")),
      DetailCodes());
}

TEST(CodeTables, StatusesAreTheProtocolHeadersMacros) {
  // Every status has a number of its own.
  Macros all =
      MacrosOf("engine/rm_status.h", "---- Statuses", "#endif", std::regex("RM_STATUS_\\w+"));
  std::map<int32_t, std::string> byValue;
  for (const auto& m : all)
    EXPECT_TRUE(byValue.emplace(m.second, m.first).second)
        << m.first << " and " << byValue[m.second] << " share " << m.second;
  // Success and the statuses only other engines answer have no text.
  Macros answered;
  for (const auto& m : all)
    if (m.first != "RM_STATUS_OK" && m.first.rfind("RM_STATUS_OTHER_", 0) != 0)
      answered.insert(m);
  ExpectSameCodes(answered, RecordManagerStatuses());
}

}  // namespace
}  // namespace kdx
