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
  // Device (or host) memory for the call could not be had. Nothing was changed: a table keeps
  // what it held and can be used, built again or destroyed.
  ORZA_ERROR_OUT_OF_MEMORY = 4,
  // The calling thread had a device error pending (cudaGetLastError would return it) before the
  // call: it is the caller's, and is left pending. Nothing was done.
  ORZA_ERROR_DEVICE_ERROR_PENDING = 5,
  // The build did not succeed within its attempts, or a device call failed with an error the
  // device recovers from (the table is then as after a failed build).
  ORZA_ERROR_FAILED = 9999,
};
