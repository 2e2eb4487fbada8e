// The module's functions over gather.h: gather_columns and stable_order_u32; expand_runs over
// expand.h.
#pragma once

#include <nanobind/nanobind.h>

namespace orza_python {

void BindGathers(nanobind::module_& m);

// expand_runs over expand.h.
void BindExpand(nanobind::module_& m);

}  // namespace orza_python
