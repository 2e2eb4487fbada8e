// The emulated devices: one in default mode; in strict mode ORZA_HOST_DEVICES of them (2 unless
// set), so that code which forgets to choose its device is caught.
#pragma once

namespace orza_host::detail {

int device_count();
// The calling thread's device, as cudaSetDevice chose it (0 at first).
int current_device();

}  // namespace orza_host::detail
