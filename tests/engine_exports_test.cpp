// The export table of rmapi32.dll, read from the file: the call entry, its
// two companions and the check at ordinals 1, 2, 3 and 4, with no names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/pe_reader.h"

namespace kdx {
namespace {

TEST(EngineExports, OrdinalsOneToFourWithoutNames) {
  std::ifstream in("rmapi32.dll", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty()) << "rmapi32.dll not found beside the test";
  std::vector<PeExport> exports;
  std::string error;
  ASSERT_TRUE(ReadPeExports(image, &exports, &error)) << error;
  std::vector<uint32_t> ordinals;
  for (const PeExport& e : exports) {
    EXPECT_TRUE(e.name.empty()) << "exported by name: " << e.name;
    ordinals.push_back(e.ordinal);
  }
  EXPECT_EQ(ordinals, (std::vector<uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kdx
