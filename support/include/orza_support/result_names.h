// The names of the library's result codes, for the messages of the programs around it.
#pragma once

#include "orza_result.h"

namespace orza_support {

// "ORZA_ERROR_FAILED (9999)" and the like; "an unknown result" for a code the library does not
// return.
const char* ResultName(ORZAResult result);

}  // namespace orza_support
