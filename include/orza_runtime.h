// Device memory for calling programs: the CUDA runtime when orza_hash32 was built for the GPU,
// the host runtime (which runs kernels on CPU threads) otherwise. The calls and types are the
// same on both: cudaMalloc, cudaMemcpy, cudaMemset, cudaFree, cudaDeviceSynchronize, uint2.
#pragma once

#include "orza_config.h"

#if ORZA_BACKEND_CUDA
#include <cuda_runtime.h>
#else
#include "orza_host/runtime.h"
#endif
