// Library instances: each records the properties of the device that was current when it was
// created.
#include "instances.h"

#include <memory>
#include <new>

#include "guarded.h"
#include "handle_registry.h"

namespace {

// Creation copies the current device's properties into a heap object and registers it under a
// handle. Later calls look the handle up in the one process-wide registry, so a query returns the
// stored copy without asking the device again, even if another device has become current.
// Destroying removes the entry, and the handle is refused from then on.
struct Instance {
  cudaDeviceProp properties;
};

orza::HandleRegistry<Instance>& instances() {
  // Outlives static destructors.
  static auto* registry = new orza::HandleRegistry<Instance>(orza::HandleKind::kLibrary);
  return *registry;
}

}  // namespace

namespace orza::primitives {

bool is_live_instance(ORZALibraryHandle library) {
  return instances().find(library) != nullptr;
}

}  // namespace orza::primitives

ORZAResult orzaCreate(ORZALibraryHandle* library_out) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    if (library_out == nullptr) return ORZA_ERROR_INVALID_ARGUMENT;
    std::unique_ptr<Instance> instance(new (std::nothrow) Instance{});
    if (!instance) return ORZA_ERROR_FAILED;
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess ||
        cudaGetDeviceProperties(&instance->properties, device) != cudaSuccess) {
      return ORZA_ERROR_FAILED;
    }
    const ORZALibraryHandle handle = instances().add(instance);
    // The caller's handle is written only past this check, so every failed create leaves it
    // unchanged.
    if (handle == 0) return ORZA_ERROR_FAILED;
    *library_out = handle;
    return ORZA_OK;
  });
}

ORZAResult orzaDestroy(ORZALibraryHandle library) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    return instances().remove(library) ? ORZA_OK : ORZA_ERROR_INVALID_HANDLE;
  });
}

ORZAResult orzaGetDeviceProperties(ORZALibraryHandle library, cudaDeviceProp* properties_out) {
  return orza::primitives::guarded([&]() -> ORZAResult {
    if (properties_out == nullptr) return ORZA_ERROR_INVALID_ARGUMENT;
    // Holding a shared pointer keeps the instance alive through the copy below, even if another
    // thread destroys the handle meanwhile.
    const std::shared_ptr<Instance> instance = instances().find(library);
    if (instance == nullptr) return ORZA_ERROR_INVALID_HANDLE;
    *properties_out = instance->properties;
    return ORZA_OK;
  });
}
