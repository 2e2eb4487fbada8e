// Test hooks of the table handles (see handle_registry.h), exported so that tests of the shared
// library reach them. Nothing else calls them.
#pragma once

#include "orza_hash.h"

namespace Kesto::CuckooHashing {

// Every table slot that is not live counts as issued up to `generation`, as in a process that
// has created and destroyed tables for a very long time.
ORZA_HASH_API void AgeTableHandlesForTesting(unsigned generation);
// The next table handle comes from slot `next_slot` (0-based), or the first slot after it that
// is not live.
ORZA_HASH_API void SetTableHandleClockForTesting(unsigned next_slot);

}  // namespace Kesto::CuckooHashing
