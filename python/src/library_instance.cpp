/*
 * Makes the shared library instance on first use under a mutex, so that threads racing for it get
 * the same one, and destroys its handle with the last reference.
 */
#include "library_instance.h"

#include <mutex>
#include <stdexcept>

namespace orza_python {

std::shared_ptr<LibraryInstance> LibraryInstance::Shared() {
  static std::mutex mutex;
  static std::shared_ptr<LibraryInstance> instance;
  std::lock_guard lock(mutex);
  if (!instance) {
    ORZALibraryHandle handle = 0;
    // A failure leaves `instance` empty, so the next call tries again.
    if (orzaCreate(&handle) != ORZA_OK) {
      (void)cudaGetLastError();
      throw std::runtime_error("orza_hash: no device could be opened (orzaCreate failed)");
    }
    instance = std::make_shared<LibraryInstance>(handle);
  }
  return instance;
}

LibraryInstance::~LibraryInstance() {
  orzaDestroy(handle_);
}

}  // namespace orza_python
