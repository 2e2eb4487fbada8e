// Plans that the hash tables make for their own use. Their handles are of a kind of their own:
// the public plan functions (orzaScan, orzaSort, orzaDestroyPlan) refuse them, so a caller can
// neither run nor destroy a plan that a table relies on, and the functions here refuse public
// plans. Arguments, refusals and results are those of the public functions in orza32.h. Not part
// of the installed headers.
#pragma once

#include <cstddef>

#include "orza32.h"

namespace orza::primitives {

ORZA32_API ORZAResult make_internal_plan(ORZALibraryHandle library, ORZAPlanHandle* plan_out,
                                         ORZAPlanConfig config, std::size_t element_count,
                                         std::size_t row_count, std::size_t row_pitch);
ORZA32_API ORZAResult destroy_internal_plan(ORZAPlanHandle plan);
ORZA32_API ORZAResult internal_scan(ORZAPlanHandle plan, void* output, const void* input,
                                    std::size_t element_count);
// The locks of the plan registries, held by a forking thread across fork() (see the library's
// table_access.cpp).
ORZA32_API void lock_plans_for_fork();
ORZA32_API void unlock_plans_after_fork();
// Test hook: public and internal plan handles continue as in a process that has issued every
// handle up to `generation` (see handle_registry.h).
ORZA32_API void age_plan_handles_for_testing(unsigned generation);
ORZA32_API ORZAResult internal_sort(ORZAPlanHandle plan, void* keys, void* values,
                                    std::size_t element_count);

}  // namespace orza::primitives
