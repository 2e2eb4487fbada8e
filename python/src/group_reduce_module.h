// The module's functions over group codes: group_reduce and group_first_rows (group_reduce.h).
#pragma once

#include <nanobind/nanobind.h>

namespace orza_python {

void BindGroupReduce(nanobind::module_& m);

}  // namespace orza_python
