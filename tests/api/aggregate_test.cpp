// Reduce by key through orzaHashAggregate and orzaHash64Aggregate: each group's count, sum,
// minimum, maximum and float64 sum against a host reference (std::unordered_map) over both key
// widths and the three value types, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "orza32.h"
#include "orza_hash.h"
#include "support/device_buffer.h"
#include "support/family_insert.h"
#include "support/family_tables.h"
#include "support/key_family.h"

namespace {

using orza_test::DeviceBuffer;
using orza_test::KeyFamily;

// Builds compacting tables from rows of keys, aggregates a value per row into one accumulator per
// distinct key on the device, and compares the result with a plain host loop. Most tests draw keys
// with GroupKeys, build with Compacting and hand table, rows and values to Check. The build has to
// come first, because the group count read from the table sizes the output arrays and its key
// listing tells which group an output index stands for. The refusal tests bypass Check: they fill
// the outputs with a marker, make a call that must fail, and read the marker back.
template <class Value>
struct Accumulator {
  // Counts the rows that were applied, so NaN rows are left out and a group of nothing but NaN
  // stays at 0.
  unsigned long long count = 0;
  Value sum = 0;
  // Starts at the identity of min. For double that is infinity and not max(): a group holding only
  // +infinity would otherwise report the largest finite number.
  Value minimum = std::numeric_limits<Value>::has_infinity ? std::numeric_limits<Value>::infinity()
                                                           : std::numeric_limits<Value>::max();
  // The mirror image for max. The lowest() branch serves the integer types, giving -2^63 for long
  // long and 0 for unsigned long long.
  Value maximum = std::numeric_limits<Value>::has_infinity ? -std::numeric_limits<Value>::infinity()
                                                           : std::numeric_limits<Value>::lowest();
  // Each value is converted to double before it is added, so for integers this sum keeps growing
  // where `sum` wraps.
  double float_sum = 0;
  double magnitude = 0;  // the sum of |value|: a bound for the float sums' rounding
};

// The last branch takes whatever is neither long long nor double, so Check should be instantiated
// with just the three 8-byte value types.
template <class Value>
constexpr ORZAHashValueType kTypeOf = std::is_same_v<Value, long long> ? ORZA_VALUES_INT64
                                      : std::is_same_v<Value, double>  ? ORZA_VALUES_FLOAT64
                                                                       : ORZA_VALUES_UINT64;

// The base class depends on Key, so unqualified lookup does not search it; the using declarations
// bring its members into view.
template <class Key>
class Aggregates : public orza_test::FamilyTables<Key> {
 protected:
  using Base = orza_test::FamilyTables<Key>;
  using Base::Create;
  using Base::library_;
  using Base::tables_;
  using typename Base::Family;
  // The capacity is the number of rows, repeats included, so the caller need not know how many
  // distinct keys there are. A failed build is reported with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  ORZATableHandle Compacting(const std::vector<Key>& keys) {
    const ORZATableHandle table = Create(ORZA_TABLE_COMPACTING, static_cast<unsigned>(keys.size()));
    EXPECT_EQ(orza_test::InsertCapturing<Key>(table, keys, {}), ORZA_OK);
    return table;
  }

  // Aggregates `values` by `keys` over `table` and checks every group against the reference,
  // which skips the keys in `absent` and NaN values.
  template <class Value>
  void Check(ORZATableHandle table, const std::vector<Key>& keys, const std::vector<Value>& values,
             const std::unordered_map<Key, bool>& absent) {
    std::unordered_map<Key, Accumulator<Value>> reference;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Skipped before the map is touched, so an absent key makes no group in the reference.
      if (absent.count(keys[i]) != 0) continue;
      // The lookup creates the group before the NaN test below. A key whose values are all NaN
      // still has a group in the table, and the two group counts would differ if this came later.
      Accumulator<Value>& group = reference[keys[i]];
      const Value value = values[i];
      // True for NaN alone; integer values always pass.
      if (value != value) continue;
      ++group.count;
      if constexpr (std::is_same_v<Value, double>) {
        group.sum += value;
      } else {  // wraps modulo 2^64, without signed overflow
        // The addition is done unsigned, where overflow is defined: the largest long long plus 1
        // becomes the smallest one.
        group.sum = static_cast<Value>(static_cast<unsigned long long>(group.sum) +
                                       static_cast<unsigned long long>(value));
      }
      group.minimum = std::min(group.minimum, value);
      group.maximum = std::max(group.maximum, value);
      group.float_sum += static_cast<double>(value);
      group.magnitude += std::fabs(static_cast<double>(value));
    }
    unsigned groups = 0;
    // This count sizes all the output arrays below. A mismatch leaves Check at once, but not the
    // test that called it.
    ASSERT_EQ(orzaHashGetKeysSize(table, &groups), ORZA_OK);
    ASSERT_EQ(groups, reference.size())
        << "the table holds the keys of every row it was built from";
    DeviceBuffer<Key> device_keys(keys);
    DeviceBuffer<Value> device_values(values);
    DeviceBuffer<unsigned long long> counts(groups);
    DeviceBuffer<Value> sums(groups), minima(groups), maxima(groups);
    DeviceBuffer<double> float_sums(groups);
    // Filled by position: counts, sums, minima, maxima, float sums.
    const ORZAHashAggregates out{counts.get(), sums.get(), minima.get(), maxima.get(),
                                 float_sums.get()};
    ASSERT_EQ(Family::Aggregate(table, device_keys.get(), device_values.get(), kTypeOf<Value>,
                                static_cast<unsigned>(keys.size()), &out),
              ORZA_OK);
    // Receives a device address. The key at index g owns element g of each accumulator array,
    // which is how the unordered reference is matched to the output.
    Key* distinct = nullptr;
    ASSERT_EQ(Family::AllKeys(table, &distinct), ORZA_OK);
    std::vector<Key> group_keys(groups);
    ASSERT_EQ(cudaMemcpy(group_keys.data(), distinct, groups * sizeof(Key), cudaMemcpyDeviceToHost),
              cudaSuccess);
    const auto got_counts = counts.Read();
    const auto got_sums = sums.Read();
    const auto got_minima = minima.Read();
    const auto got_maxima = maxima.Read();
    const auto got_float_sums = float_sums.Read();
    for (unsigned g = 0; g < groups; ++g) {
      const auto found = reference.find(group_keys[g]);
      // Must stop here on a miss, since the next line dereferences the iterator.
      ASSERT_NE(found, reference.end()) << "index " << g << " holds a key of no row";
      const Accumulator<Value>& want = found->second;
      SCOPED_TRACE(testing::Message() << "group of key " << group_keys[g]);
      EXPECT_EQ(got_counts[g], want.count);
      EXPECT_EQ(got_sums[g], want.sum);  // floats: values whose sums are exact in any order
      EXPECT_EQ(got_minima[g], want.minimum);
      EXPECT_EQ(got_maxima[g], want.maximum);
      // Two sums of the same terms in different orders: each within count * 2^-53 of the exact
      // sum, relative to the sum of the magnitudes.
      if (std::isfinite(want.float_sum)) {
        // 2.3e-16 is slightly more than 2 * 2^-53, one rounding allowance for each of the two
        // sums. With 3 values whose magnitudes add up to 6, the tolerance is 6 * 2.3e-16 * 4,
        // about 5.5e-15. A group with no values has tolerance 0 and must give exactly 0.
        EXPECT_NEAR(got_float_sums[g], want.float_sum,
                    want.magnitude * 2.3e-16 * static_cast<double>(want.count + 1));
      } else {
        // The difference of two equal infinities is NaN, so they are compared directly. Values
        // passed to Check must not put both infinities in one group: the sum would be NaN, which
        // equals nothing.
        EXPECT_EQ(got_float_sums[g], want.float_sum);
      }
    }
  }

  // Draws rows at random from a pool of `distinct` keys, repeatably for a given seed. The pool
  // size is an upper bound on the groups, not their number: 100000 draws from 60000 keys leave
  // roughly a fifth of the pool unused. It must not be 0, as it is the divisor below.
  std::vector<Key> GroupKeys(unsigned rows, unsigned distinct, unsigned seed) {
    const std::vector<Key> pool = Family::DistinctKeys(distinct, seed);
    std::mt19937 generator(seed);
    std::vector<Key> keys(rows);
    for (Key& key : keys) key = pool[generator() % distinct];
    return keys;
  }

  // Takes raw pointers so that a test can pass null or host addresses. It returns what the call
  // printed, for the caller to search; the capture is closed before returning because only one can
  // be open at a time.
  std::string CaptureAggregate(ORZATableHandle table, const Key* keys, const void* values,
                               ORZAHashValueType type, unsigned count,
                               const ORZAHashAggregates* out, ORZAResult expected) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Family::Aggregate(table, keys, values, type, count, out), expected);
    return testing::internal::GetCapturedStdout();
  }
};

TYPED_TEST_SUITE(Aggregates, orza_test::KeyFamilies, orza_test::KeyFamilyNames);

// `distinct` is the pool size given to GroupKeys.
struct Shape {
  const char* name;
  unsigned rows;
  unsigned distinct;
};
// One group (every row on the same accumulators), a few, and nearly one row per group.
constexpr Shape kShapes[] = {
    {"one group", 50000, 1}, {"hundred groups", 100000, 100}, {"many groups", 100000, 60000}};

TYPED_TEST(Aggregates, SignedSumsWrapAndExtremesSpanTheRange) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const auto keys = this->GroupKeys(shape.rows, shape.distinct, 11);
    std::mt19937_64 generator(5);
    std::vector<long long> values(keys.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Large magnitudes of both signs, so that sums wrap, and the type's own extremes.
      const unsigned long long bits = generator();
      // The first match wins: row 0 is divisible by both and gets the minimum, row 89 the maximum,
      // row 97 the minimum again. The random word is drawn for each row even when it is not used.
      values[i] = i % 97 == 0   ? std::numeric_limits<long long>::min()
                  : i % 89 == 0 ? std::numeric_limits<long long>::max()
                                : static_cast<long long>(bits);
    }
    this->Check(this->Compacting(keys), keys, values, {});
  }
}

TYPED_TEST(Aggregates, UnsignedValuesAboveTwoToTheSixtyThreeCompareAsUnsigned) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const auto keys = this->GroupKeys(shape.rows, shape.distinct, 12);
    std::mt19937_64 generator(6);
    std::vector<unsigned long long> values(keys.size());
    // The top bit is forced on for about half the rows, and random words have it half the time
    // anyway, so roughly three quarters are 2^63 or more. Read as signed these would be negative,
    // and a signed comparison would pick them as minima.
    for (auto& value : values) value = generator() | (generator() % 2 == 0 ? 1ull << 63 : 0);
    this->Check(this->Compacting(keys), keys, values, {});
  }
}

TYPED_TEST(Aggregates, FloatsSkipNaNAndKeepSignedZerosAndInfinities) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const auto keys = this->GroupKeys(shape.rows, shape.distinct, 13);
    std::mt19937 generator(7);
    std::vector<double> values(keys.size());
    // Values run from -1000 to 1000 in steps of one half. Even 100000 of them stay within 10^8 in
    // magnitude, far below where a double loses halves, so `sums` can be compared for equality.
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Halves, whose sums are exact whatever the order of the adds.
      values[i] = static_cast<double>(static_cast<int>(generator() % 4001) - 2000) / 2;
      if (i % 10 == 3) values[i] = std::nan("");
      // These indices end in 7 and the NaN rows in 3, so neither overwrites the other.
      if (i % 1000 == 7) values[i] = -0.0;
    }
    this->Check(this->Compacting(keys), keys, values, {});
  }
  // A group whose every value is NaN counts none and keeps the identities.
  const std::vector<TypeParam> keys = this->GroupKeys(64, 2, 14);
  std::vector<double> values(keys.size(), std::nan(""));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The group of keys[0] becomes all -infinity: its minimum, maximum and both sums are
    // -infinity. Rows of the other key stay NaN and expect count 0, sum 0, minimum +infinity and
    // maximum -infinity.
    if (keys[i] == keys[0]) values[i] = -std::numeric_limits<double>::infinity();
  }
  this->Check(this->Compacting(keys), keys, values, {});
}

TYPED_TEST(Aggregates, RowsOfKeysTheTableDoesNotHoldApplyNothing) {
  using Key = TypeParam;
  const auto built = this->GroupKeys(20000, 300, 15);
  const ORZATableHandle table = this->Compacting(built);
  // Other keys, and the reserved key, between the rows of the built ones.
  const auto others = KeyFamily<Key>::DistinctKeys(600, 16);
  std::unordered_map<Key, bool> absent;
  // Just the upper half of `others` is marked absent, matching the 300 + i % 300 used to pick from
  // it below.
  for (unsigned i = 300; i < 600; ++i) absent[others[i]] = true;
  absent[orza_test::kReservedKey<Key>] = true;
  std::vector<Key> keys;
  // Row 0 is followed by others[300] and the reserved key, row 3 by others[303], so unknown keys
  // are scattered through the batch instead of sitting at its end.
  for (std::size_t i = 0; i < built.size(); ++i) {
    keys.push_back(built[i]);
    if (i % 3 == 0) keys.push_back(others[300 + i % 300]);
    if (i % 101 == 0) keys.push_back(orza_test::kReservedKey<Key>);
  }
  // The absent keys must not be among the built ones.
  for (const Key key : built) ASSERT_EQ(absent.count(key), 0u);
  std::vector<long long> values(keys.size());
  // Row numbers shifted to start at -5000, so both signs occur and a row applied to the wrong
  // group nearly always changes its sum.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<long long>(i) - 5000;
  // The table was built from `built`, while `keys` also has the extra rows; `absent` tells the
  // reference to leave those out.
  this->Check(table, keys, values, absent);
}

TYPED_TEST(Aggregates, RefusesOtherKindsAndWidthsAndWritesNothing) {
  using Key = TypeParam;
  using Other = std::conditional_t<sizeof(Key) == 4, unsigned long long, unsigned>;
  const std::vector<Key> keys = this->GroupKeys(100, 10, 17);
  DeviceBuffer<Key> device_keys(keys);
  DeviceBuffer<long long> values(std::vector<long long>(keys.size(), 1));
  // Filled with 77 so that a write by a refused call shows. It is shared by all the calls and read
  // once at the end.
  DeviceBuffer<unsigned long long> counts(std::vector<unsigned long long>(100, 77));
  const ORZAHashAggregates out{counts.get(), nullptr, nullptr, nullptr, nullptr};
  for (const ORZAHashTableType type : {ORZA_TABLE_BASIC, ORZA_TABLE_MULTIVALUE}) {
    const ORZATableHandle table = this->Create(type, 100);
    // The tables are filled first, so the refusal is about their kind and not about being empty.
    ASSERT_EQ(orza_test::InsertCapturing<Key>(table, KeyFamily<Key>::DistinctKeys(100, 18),
                                              std::vector<unsigned>(100, 1)),
              ORZA_OK);
    EXPECT_EQ(KeyFamily<Key>::Aggregate(table, device_keys.get(), values.get(), ORZA_VALUES_INT64,
                                        100, &out),
              ORZA_ERROR_UNSUPPORTED)
        << "kind " << type;
  }
  // A compacting table of this width, through the other width's function.
  const ORZATableHandle compacting = this->Compacting(keys);
  const std::vector<Other> other_keys(100, 3);
  DeviceBuffer<Other> device_other(other_keys);
  EXPECT_EQ(KeyFamily<Other>::Aggregate(compacting, device_other.get(), values.get(),
                                        ORZA_VALUES_INT64, 100, &out),
            ORZA_ERROR_UNSUPPORTED);
  EXPECT_EQ(
      KeyFamily<Key>::Aggregate(0, device_keys.get(), values.get(), ORZA_VALUES_INT64, 100, &out),
      ORZA_ERROR_INVALID_HANDLE);
  // A null struct pointer is reported as an invalid handle, unlike a struct whose pointers are all
  // null, which the next test expects to be an invalid argument.
  EXPECT_EQ(KeyFamily<Key>::Aggregate(compacting, device_keys.get(), values.get(),
                                      ORZA_VALUES_INT64, 100, nullptr),
            ORZA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(counts.Read(), std::vector<unsigned long long>(100, 77));
}

TYPED_TEST(Aggregates, RefusesBadArgumentsWithALineNamingThem) {
  using Key = TypeParam;
  const std::vector<Key> keys = this->GroupKeys(100, 10, 19);
  const ORZATableHandle table = this->Compacting(keys);
  DeviceBuffer<Key> device_keys(keys);
  DeviceBuffer<long long> values(std::vector<long long>(keys.size(), 1));
  DeviceBuffer<unsigned long long> counts(std::vector<unsigned long long>(10, 77));
  // Five elements against up to ten groups, to be too short for the table.
  DeviceBuffer<long long> short_minima(std::vector<long long>(5, 77));
  const ORZAHashAggregates good{counts.get(), nullptr, nullptr, nullptr, nullptr};
  const ORZAHashAggregates none{};
  const ORZAHashAggregates too_short{counts.get(), nullptr, short_minima.get(), nullptr, nullptr};
  unsigned long long host_words[10] = {};
  const ORZAHashAggregates host_counts{host_words, nullptr, nullptr, nullptr, nullptr};
  // `named` is the text that the printed line must contain for that argument.
  struct Case {
    const char* what;
    const void* values;
    ORZAHashValueType type;
    const ORZAHashAggregates* out;
    const char* named;
  } cases[] = {
      {"a value type of none of the three", values.get(), static_cast<ORZAHashValueType>(3), &good,
       "value_type"},
      {"no accumulator at all", values.get(), ORZA_VALUES_INT64, &none, "aggregates"},
      {"null values", nullptr, ORZA_VALUES_INT64, &good, "values"},
      {"an accumulator shorter than the groups", values.get(), ORZA_VALUES_INT64, &too_short,
       "aggregates->minima"},
      {"a host address", values.get(), ORZA_VALUES_INT64, &host_counts, "aggregates->counts"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.what);
#if !ORZA_BACKEND_HOST
    if (bad.out == &too_short) continue;  // the cuda backend cannot see an array's length
#endif
    const std::string line = this->CaptureAggregate(table, device_keys.get(), bad.values, bad.type,
                                                    100, bad.out, ORZA_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(line.find(KeyFamily<Key>::kAggregateName), std::string::npos) << line;
    EXPECT_NE(line.find(bad.named), std::string::npos) << line;
    // Read back after each case, so a stray write is tied to the case that made it.
    EXPECT_EQ(counts.Read(), std::vector<unsigned long long>(10, 77));
    EXPECT_EQ(short_minima.Read(), std::vector<long long>(5, 77));
  }
}

TYPED_TEST(Aggregates, ATableWithoutGroupsWritesNothing) {
  using Key = TypeParam;
  const ORZATableHandle table = this->Create(ORZA_TABLE_COMPACTING, 100);  // never built
  const std::vector<Key> keys = this->GroupKeys(100, 10, 20);
  DeviceBuffer<Key> device_keys(keys);
  DeviceBuffer<double> values(std::vector<double>(keys.size(), 2.5));
  // A host variable, which is an acceptable accumulator here because the table has no groups to
  // write.
  unsigned long long untouched = 0;
  const ORZAHashAggregates empty{&untouched, nullptr, nullptr, nullptr, nullptr};
  // U = 0: an accumulator of no elements is any address, as with any count of 0.
  EXPECT_EQ(KeyFamily<Key>::Aggregate(table, device_keys.get(), values.get(), ORZA_VALUES_FLOAT64,
                                      100, &empty),
            ORZA_OK);
  EXPECT_EQ(untouched, 0u);
}

}  // namespace
