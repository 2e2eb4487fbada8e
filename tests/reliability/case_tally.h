// Counts the builds each suite checked against its reference, per kind, and prints the totals
// when the test program ends, so that a run shows how much was really compared.
#pragma once

#include "orza_hash.h"

namespace orza_reliability {

void CountCheckedBuild(ORZAHashTableType kind);

}  // namespace orza_reliability
