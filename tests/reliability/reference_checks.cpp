/*
 * Checks a hash table's answers against standard containers rebuilt from the batch that was
 * inserted. AnswersMatch picks the check for the table's kind. Each check first rejects inputs
 * whose sizes don't fit, because its loop reads queries and answers by the same index. It then
 * walks the queries in order and gathers disagreements in a Mismatches, whose Result is what the
 * caller gets back. The compacting and multivalue checks also judge the answers as a whole, so
 * they insist that every stored key was queried.
 */
#include "reference_checks.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace orza_reliability {

namespace {

// Besides marking an absent key's answer, this stands for "no index seen yet" in the compacting
// check.
constexpr unsigned kNotFound = 0xFFFFFFFFu;
constexpr int kMismatchesShown = 5;

// Collects the first few mismatches and counts them all.
class Mismatches {
 public:
  // The caller streams the rest of the message into the returned stream. From the sixth mismatch
  // on that text goes to a stream nobody reads, so seven mismatches report a count of 7 and five
  // lines.
  std::ostream& Add() {
    ++count_;
    if (count_ <= kMismatchesShown) return shown_ << "\n  ";
    return discarded_;
  }
  // Leaves the counts and text as they are, so it can be asked midway and again at the end.
  testing::AssertionResult Result() const {
    if (count_ == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << count_ << " mismatch(es):" << shown_.str();
  }

 private:
  int count_ = 0;
  std::ostringstream shown_;
  std::ostringstream discarded_;
};

// std::hex stays set on a stream, so a local one keeps decimal numbers in the surrounding message
// decimal.
std::string Hex(unsigned word) {
  std::ostringstream text;
  text << "0x" << std::hex << word;
  return text.str();
}

testing::AssertionResult SameLength(std::size_t queries, std::size_t answers) {
  if (queries == answers) return testing::AssertionSuccess();
  return testing::AssertionFailure() << queries << " queries but " << answers << " answers";
}

// Distinct keys of the batch that no query asks for: a check that needs them all fails.
testing::AssertionResult EveryKeyQueried(const Batch& batch, const std::vector<unsigned>& queries) {
  // Without this check a gap could pass unseen: with keys 7 and 9 and only 7 queried, an answer of
  // 1 is in range and shared with nobody, yet nothing shows that 9 was kept.
  const std::unordered_set<unsigned> asked(queries.begin(), queries.end());
  for (unsigned key : batch.keys) {
    if (asked.count(key) == 0) {
      return testing::AssertionFailure() << "the test did not query stored key " << Hex(key);
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult BasicAnswersMatch(const Batch& batch, const std::vector<unsigned>& queries,
                                           const std::vector<unsigned>& answers) {
  if (auto length = SameLength(queries.size(), answers.size()); !length) return length;
  // A multimap keeps every value of a repeated key, and any one of them is an acceptable answer.
  std::unordered_multimap<unsigned, unsigned> reference;
  reference.reserve(batch.keys.size());
  for (std::size_t i = 0; i < batch.keys.size(); ++i) {
    reference.emplace(batch.keys[i], batch.values[i]);
  }
  Mismatches mismatches;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto [first, last] = reference.equal_range(queries[i]);
    if (first == last) {
      if (answers[i] != kNotFound) {
        mismatches.Add() << "absent key " << Hex(queries[i]) << " answered " << Hex(answers[i]);
      }
      continue;
    }
    // For a stored key, kNotFound is a mismatch unless it is itself one of the key's values.
    const bool stored =
        std::any_of(first, last, [&](const auto& pair) { return pair.second == answers[i]; });
    if (!stored) {
      mismatches.Add() << "key " << Hex(queries[i]) << " answered " << Hex(answers[i])
                       << ", not one of its values (e.g. " << Hex(first->second) << ")";
    }
  }
  return mismatches.Result();
}

testing::AssertionResult CompactingAnswersMatch(const Batch& batch,
                                                const std::vector<unsigned>& queries,
                                                const std::vector<unsigned>& answers) {
  if (auto length = SameLength(queries.size(), answers.size()); !length) return length;
  if (auto queried = EveryKeyQueried(batch, queries); !queried) return queried;
  std::unordered_map<unsigned, unsigned> index_of;  // distinct key -> index first answered
  // emplace ignores a key already present, so keys 7, 7, 9 give two entries and the valid indices
  // are 0 and 1.
  for (unsigned key : batch.keys) index_of.emplace(key, kNotFound);
  const std::size_t distinct = index_of.size();

  Mismatches mismatches;
  std::vector<unsigned> owner(distinct, kNotFound);  // index -> key first answering it
  // Kept apart from owner because a key may itself equal kNotFound, so owner alone can't tell
  // whether an index is taken.
  std::vector<bool> owned(distinct, false);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto stored = index_of.find(queries[i]);
    if (stored == index_of.end()) {
      if (answers[i] != kNotFound) {
        mismatches.Add() << "absent key " << Hex(queries[i]) << " answered " << answers[i];
      }
      continue;
    }
    // Also catches a stored key answered with kNotFound, and must come before the answer is used
    // to index owned and owner.
    if (answers[i] >= distinct) {
      mismatches.Add() << "key " << Hex(queries[i]) << " answered " << Hex(answers[i])
                       << ", outside 0.." << distinct - 1;
      continue;
    }
    if (stored->second == kNotFound) {
      stored->second = answers[i];
      if (owned[answers[i]]) {
        mismatches.Add() << "keys " << Hex(owner[answers[i]]) << " and " << Hex(queries[i])
                         << " share index " << answers[i];
      }
      owned[answers[i]] = true;
      owner[answers[i]] = queries[i];
    } else if (stored->second != answers[i]) {
      mismatches.Add() << "key " << Hex(queries[i]) << " answered " << answers[i]
                       << " after answering " << stored->second;
    }
  }
  // With U keys, U answers in 0..U-1 and no index shared, the indices are exactly 0..U-1.
  return mismatches.Result();
}

testing::AssertionResult MultivalueAnswersMatch(const Batch& batch,
                                                const std::vector<unsigned>& queries,
                                                const std::vector<uint2>& runs,
                                                const std::vector<unsigned>& values) {
  if (auto length = SameLength(queries.size(), runs.size()); !length) return length;
  if (auto queried = EveryKeyQueried(batch, queries); !queried) return queried;
  if (values.size() != batch.values.size()) {
    return testing::AssertionFailure()
           << "the table holds " << values.size() << " values, the batch " << batch.values.size();
  }
  std::unordered_map<unsigned, std::vector<unsigned>> reference;
  for (std::size_t i = 0; i < batch.keys.size(); ++i) {
    reference[batch.keys[i]].push_back(batch.values[i]);
  }
  // Sorting both sides makes the comparison ignore order: values 5, 3, 5 match a run holding 5, 5,
  // 3.
  for (auto& [key, key_values] : reference) std::sort(key_values.begin(), key_values.end());

  Mismatches mismatches;
  std::unordered_map<unsigned, uint2> run_of;  // distinct key -> its run as first answered
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const uint2 run = runs[i];
    const auto stored = reference.find(queries[i]);
    if (stored == reference.end()) {
      if (run.x != 0 || run.y != 0) {
        mismatches.Add() << "absent key " << Hex(queries[i]) << " answered (" << run.x << ", "
                         << run.y << ")";
      }
      continue;
    }
    // The run is recorded before it is checked, so a repeated query is only compared with the
    // first answer, and a bad run still takes part in the tiling below.
    const auto [seen, first_time] = run_of.emplace(queries[i], run);
    if (!first_time) {
      if (seen->second.x != run.x || seen->second.y != run.y) {
        mismatches.Add() << "key " << Hex(queries[i]) << " answered two different runs";
      }
      continue;
    }
    // Widened before adding: in 32 bits a start of 0xFFFFFFFF plus a count of 2 would wrap to 1
    // and pass.
    if (std::size_t{run.x} + run.y > values.size()) {
      mismatches.Add() << "key " << Hex(queries[i]) << " answered (" << run.x << ", " << run.y
                       << "), past the " << values.size() << " values";
      continue;
    }
    std::vector<unsigned> held(values.begin() + run.x, values.begin() + run.x + run.y);
    std::sort(held.begin(), held.end());
    if (held != stored->second) {
      mismatches.Add() << "key " << Hex(queries[i]) << ": its run (" << run.x << ", " << run.y
                       << ") holds other values than the " << stored->second.size()
                       << " it was inserted with";
    }
  }
  // The runs of the distinct keys, in order of position, must follow one another from 0 to the
  // end of the value array.
  std::vector<uint2> tiling;
  tiling.reserve(run_of.size());
  for (const auto& [key, run] : run_of) tiling.push_back(run);
  std::sort(tiling.begin(), tiling.end(), [](uint2 a, uint2 b) { return a.x < b.x; });
  // Where the next run must start. Runs (0, 2), (2, 3), (5, 1) move it through 2 and 5 to 6; a
  // start of 3 where 2 is due is a gap, a start of 1 an overlap.
  std::size_t next = 0;
  for (const uint2& run : tiling) {
    if (run.x != next) {
      mismatches.Add() << "the runs leave a gap or overlap at position " << next << " (next run "
                       << "starts at " << run.x << ")";
      // Once one run is out of place, the expected starts of those after it mean nothing.
      break;
    }
    next += run.y;
  }
  // Reported only when nothing else went wrong, since after the break above next is just a partial
  // sum.
  if (next != values.size() && mismatches.Result()) {
    mismatches.Add() << "the runs cover " << next << " of " << values.size() << " values";
  }
  return mismatches.Result();
}

testing::AssertionResult AnswersMatch(ORZAHashTableType kind, const Batch& batch,
                                      const std::vector<unsigned>& queries,
                                      const Answers& answers) {
  switch (kind) {
    case ORZA_TABLE_BASIC:
      return BasicAnswersMatch(batch, queries, answers.words);
    case ORZA_TABLE_COMPACTING:
      return CompactingAnswersMatch(batch, queries, answers.words);
    case ORZA_TABLE_MULTIVALUE:
      return MultivalueAnswersMatch(batch, queries, answers.runs, answers.values);
    // An unknown kind fails, so a table without a check can't pass unnoticed.
    default:
      return testing::AssertionFailure() << "no check for kind " << kind;
  }
}

}  // namespace orza_reliability
