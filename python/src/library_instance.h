// The orza32 instance that every table of the module is created for.
#pragma once

#include <memory>

#include "orza32.h"

namespace orza_python {

class LibraryInstance {
 public:
  // The module's instance, made on first use; tables hold it until they are destroyed.
  static std::shared_ptr<LibraryInstance> Shared();

  explicit LibraryInstance(ORZALibraryHandle handle) : handle_(handle) {}
  ~LibraryInstance();
  LibraryInstance(const LibraryInstance&) = delete;
  LibraryInstance& operator=(const LibraryInstance&) = delete;

  ORZALibraryHandle handle() const { return handle_; }

 private:
  ORZALibraryHandle handle_;
};

}  // namespace orza_python
