// Host arrays that the module makes for NumPy (codes, positions, lookup answers). On the host
// backend they are taken from device memory, which is host memory there and which the runtime
// keeps mapped once freed: an array made anew at every call would otherwise often get fresh
// pages from the system, each zeroed at its first touch, since malloc gives a large freed
// block's pages back (as after any large NumPy or pandas array). With the GPU backend, and when
// device memory is short, plain host memory.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>

namespace orza_python {

// Outputs from this size on are taken from device memory on the host backend: smaller blocks
// malloc keeps and gives out again itself, and the runtime does not keep them.
inline constexpr std::size_t kReusedOutputBytes = std::size_t{128} << 10;

// An uninitialised one-dimensional NumPy array of `count` elements of `dtype`, whose memory is
// freed with it; MemoryError when none can be had.
nanobind::ndarray<nanobind::numpy> NewHostArray(std::size_t count, nanobind::dlpack::dtype dtype);

}  // namespace orza_python
