// A fixture base for tests of one key family through the exported functions: a library made
// for each test, and every table the test creates destroyed with it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "orza_hash.h"
#include "support/key_family.h"

namespace orza_test {

template <class Key>
class FamilyTables : public testing::Test {
 protected:
  using Family = KeyFamily<Key>;

  void SetUp() override { ASSERT_EQ(orzaCreate(&library_), ORZA_OK); }
  void TearDown() override {
    for (const ORZATableHandle table : tables_) EXPECT_EQ(orzaDestroyHashTable(0, table), ORZA_OK);
    EXPECT_EQ(orzaDestroy(library_), ORZA_OK);
  }

  // A table of the family, destroyed at the end of the test (0 when refused).
  ORZATableHandle Create(ORZAHashTableType type, unsigned entries) {
    const ORZAHashTableConfig config{type, entries, 1.25f};
    ORZATableHandle table = 0;
    EXPECT_EQ(Family::Create(library_, &table, &config), ORZA_OK);
    if (table != 0) tables_.push_back(table);
    return table;
  }

  ORZALibraryHandle library_ = 0;
  std::vector<ORZATableHandle> tables_;
};

}  // namespace orza_test
