// The handle registry's reuse rule, on a registry of a few slots whose generations start near
// their end: it keeps issuing past the point where every slot's generations run out, a removed
// handle is refused, and none comes back before every slot has come round 1024 times.
#include "handle_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "internal_plans.h"
#include "orza32.h"

namespace {

using Registry = orza::HandleRegistry<int>;

TEST(HandleRegistry, IssuesForeverAndNoHandleReturnsBeforeEverySlotCameRound1024Times) {
  constexpr std::uint32_t kSlots = 8;
  Registry registry(orza::HandleKind::kTable, kSlots);
  registry.age_for_testing(Registry::kGenerations - 2);
  // Three handles stay live throughout: the clock passes over their slots.
  std::vector<std::uint32_t> pinned;
  for (int i = 0; i < 3; ++i) {
    auto object = std::make_unique<int>(-1 - i);
    pinned.push_back(registry.add(object));
    ASSERT_NE(pinned.back(), 0u);
  }
  constexpr std::uint64_t kRounds = 3;
  constexpr std::uint64_t kIssues = kRounds * (kSlots - 3) * Registry::kGenerations;
  std::map<std::uint32_t, std::uint64_t> last_issued;
  std::uint64_t closest = kIssues;
  for (std::uint64_t i = 0; i < kIssues; ++i) {
    auto object = std::make_unique<int>(static_cast<int>(i));
    const std::uint32_t handle = registry.add(object);
    ASSERT_NE(handle, 0u) << "issue " << i;
    ASSERT_EQ(object, nullptr);
    ASSERT_EQ(*registry.find(handle), static_cast<int>(i));
    if (const auto it = last_issued.find(handle); it != last_issued.end()) {
      closest = std::min(closest, i - it->second);
    }
    last_issued[handle] = i;
    ASSERT_NE(registry.remove(handle), nullptr);
    ASSERT_EQ(registry.find(handle), nullptr) << "a removed handle was found";
    ASSERT_EQ(registry.remove(handle), nullptr);
  }
  // Each of the five free slots takes every 5th issue; a handle recurs after 1024 of its own.
  EXPECT_EQ(closest, std::uint64_t{kSlots - 3} * Registry::kGenerations);
  for (std::size_t i = 0; i < pinned.size(); ++i) {
    ASSERT_NE(registry.find(pinned[i]), nullptr);
    EXPECT_EQ(*registry.find(pinned[i]), -1 - static_cast<int>(i));
  }
}

TEST(HandleRegistry, AFullRegistryRefusesAndLeavesTheObjectWithTheCaller) {
  Registry registry(orza::HandleKind::kPlan, 4);
  std::vector<std::uint32_t> live;
  for (int i = 0; i < 4; ++i) {
    auto object = std::make_unique<int>(i);
    live.push_back(registry.add(object));
    ASSERT_NE(live.back(), 0u);
  }
  auto extra = std::make_unique<int>(99);
  EXPECT_EQ(registry.add(extra), 0u);
  ASSERT_NE(extra, nullptr);
  ASSERT_NE(registry.remove(live[2]), nullptr);
  const std::uint32_t reissued = registry.add(extra);
  EXPECT_NE(reissued, 0u);
  EXPECT_NE(reissued, live[2]) << "the slot came back under the same generation";
  EXPECT_EQ(registry.find(live[2]), nullptr);
}

// Public plans and the plans tables make for themselves, past their old exhaustion point.
TEST(HandleRegistry, PlanHandlesNeverRunDry) {
  ORZALibraryHandle library = 0;
  ASSERT_EQ(orzaCreate(&library), ORZA_OK);
  orza::primitives::age_plan_handles_for_testing(Registry::kGenerations - 1);
  const ORZAPlanConfig sum{ORZA_SCAN, ORZA_ADD, ORZA_UINT,
                           ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE};
  const ORZAPlanConfig sort{ORZA_SORT_RADIX, ORZA_ADD, ORZA_UINT, ORZA_OPTION_KEY_VALUE_PAIRS};
  std::map<ORZAPlanHandle, int> seen;
  for (int i = 0; i < 2000; ++i) {
    ORZAPlanHandle plan = 0;
    ORZAPlanHandle internal = 0;
    ASSERT_EQ(orzaPlan(library, &plan, sum, 16, 1, 0), ORZA_OK) << i;
    ASSERT_EQ(orza::primitives::make_internal_plan(library, &internal, sort, 16, 1, 0), ORZA_OK)
        << i;
    ASSERT_TRUE(seen.emplace(plan, i).second) << "plan handle issued twice";
    ASSERT_TRUE(seen.emplace(internal, i).second) << "internal plan handle issued twice";
    ASSERT_EQ(orzaDestroyPlan(plan), ORZA_OK);
    ASSERT_EQ(orza::primitives::destroy_internal_plan(internal), ORZA_OK);
    ASSERT_EQ(orzaDestroyPlan(plan), ORZA_ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(orzaDestroy(library), ORZA_OK);
}

}  // namespace
