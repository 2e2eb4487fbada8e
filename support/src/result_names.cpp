/*
 * Turns a result code into a string literal with its name and number, so the pointer stays valid
 * for the whole program; the switch has no default, and an unlisted code reaches the last return.
 */
#include "orza_support/result_names.h"

namespace orza_support {

const char* ResultName(ORZAResult result) {
  switch (result) {
    case ORZA_OK:
      return "ORZA_OK (0)";
    case ORZA_ERROR_INVALID_HANDLE:
      return "ORZA_ERROR_INVALID_HANDLE (1)";
    case ORZA_ERROR_UNSUPPORTED:
      return "ORZA_ERROR_UNSUPPORTED (2)";
    case ORZA_ERROR_INVALID_ARGUMENT:
      return "ORZA_ERROR_INVALID_ARGUMENT (3)";
    case ORZA_ERROR_OUT_OF_MEMORY:
      return "ORZA_ERROR_OUT_OF_MEMORY (4)";
    case ORZA_ERROR_DEVICE_ERROR_PENDING:
      return "ORZA_ERROR_DEVICE_ERROR_PENDING (5)";
    case ORZA_ERROR_FAILED:
      return "ORZA_ERROR_FAILED (9999)";
  }
  return "an unknown result";
}

}  // namespace orza_support
