// Strings as keys: a 64-bit hash of each string's UTF-8 bytes, which the tables hold as a key
// word, and exact comparisons of the strings themselves, so that two different strings whose
// hashes collide are never grouped or joined. Strings are read in one pass, from a NumPy
// object array of str or from Arrow's offsets and data buffers; no Python code runs per string.
#pragma once

#include <nanobind/nanobind.h>

namespace orza_python {

// Adds the Strings class and set_string_hash_bits to the module.
void BindStringKeys(nanobind::module_& m);

}  // namespace orza_python
