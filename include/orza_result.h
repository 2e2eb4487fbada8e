// Result codes shared by orza_hash32 and its primitives library orza32.
#pragma once

enum ORZAResult : unsigned {
  ORZA_OK = 0,
  // A handle that was never issued, was destroyed, is 0, or is a handle of another kind.
  // Nothing was done.
  ORZA_ERROR_INVALID_HANDLE = 1,
  // The device's compute capability is below 2.0, the table kind or plan configuration is not
  // one that is offered, or the operation does not apply to the handle's kind.
  ORZA_ERROR_UNSUPPORTED = 2,
  // An argument is out of range (a null output address, a count above a plan's), or a device
  // array is null or not usable for its count. Nothing was done.
  ORZA_ERROR_INVALID_ARGUMENT = 3,
  // The build did not succeed within its attempts, or resources could not be had.
  ORZA_ERROR_FAILED = 9999,
};
