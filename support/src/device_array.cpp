/*
 * Maps each step of a device array to a string literal; the switch has no default, so a value
 * outside the enumerators gets "device call".
 */
#include "orza_support/device_array.h"

namespace orza_support {

const char* StepName(ArrayStep step) {
  switch (step) {
    case ArrayStep::kSize:
      return "array size";
    case ArrayStep::kAllocate:
      return "device allocation";
    case ArrayStep::kUpload:
      return "copy to the device";
    case ArrayStep::kDownload:
      return "copy from the device";
    case ArrayStep::kCopy:
      return "copy on the device";
  }
  return "device call";
}

}  // namespace orza_support
