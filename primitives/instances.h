// Library instances as the rest of orza32 sees them.
#pragma once

#include "orza32.h"

namespace orza::primitives {

// True while `library` names an instance that orzaCreate made and orzaDestroy has not ended.
bool is_live_instance(ORZALibraryHandle library);

}  // namespace orza::primitives
