// orza32: parallel primitives (inclusive prefix sum, key/value sort) on device arrays, for the
// device of the instance that plans them. Handles are 32-bit; 0 is never a valid handle. A
// library handle is never taken for a plan's or a table's (each is refused where another kind
// is expected, with ORZA_ERROR_INVALID_HANDLE), and a destroyed handle is not issued again until
// about 1.07e9 handles of its kind have been issued after it; handles never run out.
// Instances may be created and destroyed, and plans made and destroyed, from any thread; one
// plan serves one call at a time.
#pragma once

#include <cstddef>

#include "orza_result.h"
#include "orza_runtime.h"

#if defined(_WIN32)
#define ORZA32_API
#else
#define ORZA32_API __attribute__((visibility("default")))
#endif

typedef unsigned int ORZALibraryHandle;
typedef unsigned int ORZAPlanHandle;

enum ORZAAlgorithm : unsigned { ORZA_SCAN = 0, ORZA_SORT_RADIX = 4 };
enum ORZAOperator : unsigned { ORZA_ADD = 0 };
enum ORZADatatype : unsigned { ORZA_UINT = 3, ORZA_UINT64 = 7 };
enum ORZAOption : unsigned {
  ORZA_OPTION_FORWARD = 0x1,
  ORZA_OPTION_INCLUSIVE = 0x8,
  ORZA_OPTION_KEY_VALUE_PAIRS = 0x40,
};

// Four 32-bit words, passed by value. Two configurations are served:
//   {ORZA_SCAN, ORZA_ADD, ORZA_UINT, ORZA_OPTION_FORWARD | ORZA_OPTION_INCLUSIVE}: inclusive sum
//     of 32-bit unsigned words into a separate output array;
//   {ORZA_SORT_RADIX, any, ORZA_UINT, ORZA_OPTION_KEY_VALUE_PAIRS}: in-place sort of 32-bit
//     unsigned keys carrying 32-bit values (the operator word is not read);
//   {ORZA_SORT_RADIX, any, ORZA_UINT64, ORZA_OPTION_KEY_VALUE_PAIRS}: the same sort of 64-bit
//     unsigned keys (unsigned long long, 8-byte aligned) carrying 32-bit values.
struct ORZAPlanConfig {
  unsigned algorithm;
  unsigned op;
  unsigned datatype;
  unsigned options;
};

// Creates an instance on the current device; it records the device's properties.
ORZA32_API ORZAResult orzaCreate(ORZALibraryHandle* library_out);
ORZA32_API ORZAResult orzaDestroy(ORZALibraryHandle library);

// Copies the properties of the instance's device, read when the instance was created.
ORZA32_API ORZAResult orzaGetDeviceProperties(ORZALibraryHandle library,
                                              cudaDeviceProp* properties_out);

// Makes a plan for up to `element_count` elements of one row (the pitch is not read). The plan
// allocates all its device scratch here, once; its calls allocate nothing. On any refusal
// *plan_out is set to 0: ORZA_ERROR_INVALID_HANDLE for a library that is not live,
// ORZA_ERROR_UNSUPPORTED for a configuration other than the three above or a row count other than
// 1, ORZA_ERROR_INVALID_ARGUMENT for no elements or a null plan_out, ORZA_ERROR_FAILED when the
// scratch cannot be had (that failure is not left as the last device error), and
// ORZA_ERROR_DEVICE_ERROR_PENDING when the calling thread had a device error pending: it stays
// pending, the caller's to read.
ORZA32_API ORZAResult orzaPlan(ORZALibraryHandle library, ORZAPlanHandle* plan_out,
                               ORZAPlanConfig config, std::size_t element_count,
                               std::size_t row_count, std::size_t row_pitch);
// ORZA_ERROR_INVALID_HANDLE for 0 and for plans that are not live; nothing else happens then.
ORZA32_API ORZAResult orzaDestroyPlan(ORZAPlanHandle plan);

// The calls below share these refusals, which leave the arrays untouched: a plan that is not
// live (ORZA_ERROR_INVALID_HANDLE), a plan of the other kind (ORZA_ERROR_UNSUPPORTED), more
// elements than the plan's or a null array (ORZA_ERROR_INVALID_ARGUMENT). A count of 0 does
// nothing and succeeds. The work goes to the default stream and follows what is already there. A
// device error pending before the call is refused (ORZA_ERROR_DEVICE_ERROR_PENDING) and left
// pending. A device error of the call's own work makes the result ORZA_ERROR_FAILED and is not
// left as the last error (CUB reads and clears it on the cuda backend, and the host backend does
// the same). A plan serves one call at a time.

// output[i] = input[0] + ... + input[i] (modulo 2^32) for i < element_count; the output is a
// separate array.
ORZA32_API ORZAResult orzaScan(ORZAPlanHandle plan, void* output, const void* input,
                               std::size_t element_count);
// Sorts keys[0 .. element_count) ascending in place and moves each value with its key, so
// equal keys end up adjacent. The order among equal keys is unspecified.
ORZA32_API ORZAResult orzaSort(ORZAPlanHandle plan, void* keys, void* values,
                               std::size_t element_count);
