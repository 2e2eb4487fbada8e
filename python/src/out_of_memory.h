// The module's out-of-memory error: a std::bad_alloc that carries its message, which nanobind
// raises as MemoryError with that message.
#pragma once

#include <new>
#include <string>
#include <utility>

namespace orza_python {

class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace orza_python
