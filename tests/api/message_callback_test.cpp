// The message callback: lines go to it instead of standard output, and back once it is unset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"

namespace {

using orza_test::DeviceBuffer;

void Collect(const char* line, void* user_data) {
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(line);
}

// A compacting build of one key ends in the stash and is refused: it prints lines.
std::string BuildOneKey(ORZALibraryHandle library) {
  const ORZAHashTableConfig config{ORZA_TABLE_COMPACTING, 1, 1.25f};
  ORZATableHandle table = 0;
  EXPECT_EQ(orzaHashTable(library, &table, &config), ORZA_OK);
  DeviceBuffer<unsigned> keys(std::vector<unsigned>{5});
  testing::internal::CaptureStdout();
  (void)orzaHashInsert(table, keys.get(), nullptr, 1);
  (void)orzaHashInsert(table, nullptr, nullptr, 3);  // refused: names the null array
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(orzaDestroyHashTable(library, table), ORZA_OK);
  return printed;
}

TEST(MessageCallback, TakesEveryLineInsteadOfStandardOutputUntilUnset) {
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  const std::string printed_before = BuildOneKey(library);
  ASSERT_NE(printed_before, "");

  std::vector<std::string> lines;
  ASSERT_EQ(orzaHashSetMessageCallback(&Collect, &lines), ORZA_OK);
  const std::string printed_with_callback = BuildOneKey(library);
  ASSERT_EQ(orzaHashSetMessageCallback(nullptr, nullptr), ORZA_OK);
  EXPECT_EQ(printed_with_callback, "");
  // The same lines, one call each, without their newlines.
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    joined += line + "\n";
  }
  EXPECT_EQ(joined, printed_before);
  EXPECT_NE(joined.find("!!! orzaHashInsert: keys is null"), std::string::npos) << joined;

  EXPECT_EQ(BuildOneKey(library), printed_before);
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

}  // namespace
