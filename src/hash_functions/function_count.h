// The one place where a table's number of hash functions, a runtime value, becomes the
// template argument N of its device code.
#pragma once

#include <type_traits>

namespace Kesto::CuckooHashing {

// Calls body(std::integral_constant<unsigned, N>{}) for N = function_count; any count outside
// 2..4 selects five functions, as the tables always have.
template <class Body>
decltype(auto) WithFunctionCount(unsigned function_count, Body&& body) {
  switch (function_count) {
    case 2:
      return body(std::integral_constant<unsigned, 2>{});
    case 3:
      return body(std::integral_constant<unsigned, 3>{});
    case 4:
      return body(std::integral_constant<unsigned, 4>{});
    default:
      return body(std::integral_constant<unsigned, 5>{});
  }
}

}  // namespace Kesto::CuckooHashing
