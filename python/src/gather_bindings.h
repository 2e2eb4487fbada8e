// The module's functions over gather.h: gather_columns and stable_order_u32.
#pragma once

#include <nanobind/nanobind.h>

namespace orza_python {

void BindGathers(nanobind::module_& m);

}  // namespace orza_python
