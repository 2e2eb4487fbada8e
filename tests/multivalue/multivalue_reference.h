// Checks a multivalue table's answers against the pairs it was built from: each stored key's
// record must name a run holding exactly the key's values, absent keys must answer (0, 0), and
// the runs of all keys must tile the value array.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orza_runtime.h"

namespace orza_test {

using Record = std::pair<unsigned, unsigned>;  // (first position, number of values)

// uint2 has no comparison operators, while a std::pair can be compared, sorted and used with the
// googletest macros.
inline std::vector<Record> ToRecords(const std::vector<uint2>& results) {
  std::vector<Record> records;
  records.reserve(results.size());
  for (const uint2& result : results) records.emplace_back(result.x, result.y);
  return records;
}

// `records[i]` answers `queries[i]`; `grouped` is the table's value array. Every key of the
// pairs must be among the queries, so that the tiling can be checked.
inline testing::AssertionResult MatchesPairs(const std::vector<unsigned>& keys,
                                             const std::vector<unsigned>& values,
                                             const std::vector<unsigned>& grouped,
                                             const std::vector<unsigned>& queries,
                                             const std::vector<Record>& records) {
  // A multimap keeps exact repeats, so a pair given twice must also appear twice in its key's run.
  std::multimap<unsigned, unsigned> reference;
  for (std::size_t i = 0; i < keys.size(); ++i) reference.emplace(keys[i], values[i]);
  // The two size checks come first because the code below indexes `records` by query and reasons
  // about positions in `grouped`.
  if (grouped.size() != keys.size()) {
    return testing::AssertionFailure()
           << grouped.size() << " grouped values for " << keys.size() << " pairs";
  }
  if (records.size() != queries.size()) {
    return testing::AssertionFailure()
           << records.size() << " records for " << queries.size() << " queries";
  }
  std::map<unsigned, Record> record_of_key;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto [begin, end] = reference.equal_range(queries[i]);
    const Record record = records[i];
    if (begin == end) {
      if (record != Record{0, 0}) {
        return testing::AssertionFailure()
               << "absent key " << queries[i] << " (query " << i << ") answered (" << record.first
               << ", " << record.second << ")";
      }
      continue;
    }
    std::vector<unsigned> expected;
    for (auto it = begin; it != end; ++it) expected.push_back(it->second);
    // Written without adding first and second, whose 32-bit sum could wrap: (4294967295, 2) would
    // add up to 1 and look in range. Testing first against the size beforehand keeps the
    // subtraction from going below zero.
    if (record.second != expected.size() || record.first > grouped.size() ||
        record.second > grouped.size() - record.first) {
      return testing::AssertionFailure()
             << "key " << queries[i] << " (query " << i << ") answered (" << record.first << ", "
             << record.second << ") for " << expected.size() << " values of " << grouped.size();
    }
    std::vector<unsigned> run(grouped.begin() + record.first,
                              grouped.begin() + record.first + record.second);
    // The order of values inside a run is left open, so both sides are sorted before they are
    // compared.
    std::sort(run.begin(), run.end());
    std::sort(expected.begin(), expected.end());
    if (run != expected) {
      return testing::AssertionFailure() << "the run of key " << queries[i] << " (query " << i
                                         << ") holds other values than its pairs";
    }
    // Keeps the first record seen for a key; a repeated query must return the very same one, not
    // just an equally long run.
    const auto [known, inserted] = record_of_key.emplace(queries[i], record);
    if (!inserted && known->second != record) {
      return testing::AssertionFailure() << "key " << queries[i] << " answered two records";
    }
  }
  if (record_of_key.size() != std::set<unsigned>(keys.begin(), keys.end()).size()) {
    return testing::AssertionFailure() << "not every stored key was queried";
  }
  std::vector<Record> runs;
  for (const auto& [key, record] : record_of_key) runs.push_back(record);
  // The map is ordered by key, but tiling is about positions, so the records are sorted by their
  // start.
  std::sort(runs.begin(), runs.end());
  unsigned next = 0;
  // Each run must begin where the previous one ended: (0, 2) and (2, 1) move `next` from 0 to 2 to
  // 3, while (0, 2) and (3, 1) leave a gap at 2.
  for (const Record& run : runs) {
    if (run.first != next) {
      return testing::AssertionFailure() << "the runs leave a gap or overlap at " << next;
    }
    next += run.second;
  }
  // With no pairs there are no runs, `next` stays 0 and an empty value array passes.
  if (next != grouped.size()) {
    return testing::AssertionFailure() << "the runs end at " << next << " of " << grouped.size();
  }
  return testing::AssertionSuccess();
}

}  // namespace orza_test
