// Registered host memory: cudaHostRegister, cudaHostGetDevicePointer, cudaHostUnregister and what
// cudaPointerGetAttributes reports of every kind of address. In default mode a registration's
// device address is its host address; under the strict runtime it is another mapping of the same
// pages, so that a kernel given the host address is reported, as a GPU that cannot use host
// pointers faults on it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "orza_host/device.h"
#include "orza_host/memory.h"
#include "support/registered_host_buffer.h"
#include "support/strict_runtime.h"

namespace {

using orza_test::RegisteredHostBuffer;

#define LAUNCH(kernel, grid, block, ...) \
  ::orza_host::launch_kernel<&kernel>(#kernel, (grid), (block), nullptr, __VA_ARGS__)

__global__ void add_one(unsigned* data, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += 1;
}

__global__ void copy_words(const unsigned* from, unsigned* to, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) to[i] = from[i];
}

std::vector<unsigned> Iota(unsigned n) {
  std::vector<unsigned> values(n);
  for (unsigned i = 0; i < n; ++i) values[i] = i * 3u + 1u;
  return values;
}

std::vector<unsigned> PlusOne(std::vector<unsigned> values) {
  for (unsigned& value : values) ++value;
  return values;
}

// What the two modes share: the device address holds what the host address holds, in both
// directions, for kernels and copies; the attributes name both addresses from either one.
void ExpectRegisteredMemoryWorks(bool distinct_addresses) {
  const std::vector<unsigned> values = Iota(3000);  // three pages, the last one partly
  RegisteredHostBuffer<unsigned> buffer(values);
  unsigned* const host = buffer.host();
  unsigned* const device = buffer.device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device != host, distinct_addresses);
  void* inner = nullptr;
  ASSERT_EQ(cudaHostGetDevicePointer(&inner, host + 1234, 0), cudaSuccess);
  EXPECT_EQ(inner, device + 1234) << "any address of the range has its device address";

  for (const unsigned* address : {host + 7, device + 7}) {
    cudaPointerAttributes attributes{};
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, address), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeHost);
    EXPECT_EQ(attributes.device, 0);
    EXPECT_EQ(attributes.devicePointer, device + 7);
    EXPECT_EQ(attributes.hostPointer, host + 7);
  }

  LAUNCH(add_one, dim3(12), dim3(256), device, 3000u);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(buffer.read(), PlusOne(values)) << "a kernel's writes, read at the host address";
  host[2999] = 77;
  unsigned* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 3000 * sizeof(unsigned)), cudaSuccess);
  LAUNCH(copy_words, dim3(12), dim3(256), device, block, 3000u);
  std::vector<unsigned> copied(3000);
  ASSERT_EQ(cudaMemcpy(copied.data(), block, sizeof(unsigned) * 3000, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(copied[2999], 77u) << "the host's write, read by a kernel at the device address";
  ASSERT_EQ(cudaMemcpy(device, block, 16, cudaMemcpyDeviceToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemset(device + 4, 0, 8), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(std::vector<unsigned>(host, host + 7), (std::vector<unsigned>{2, 5, 8, 11, 0, 0, 20}))
      << "copies and fills at the device address";

  buffer.unregister();
  EXPECT_EQ(host[0], 2u) << "the contents stay at the host address";
  EXPECT_EQ(host[2999], 77u);
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, host), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered);
  cudaFree(block);
}

// (Default mode only: the strict suite in CI leaves the Host* tests out.)
TEST(HostRegisteredMemory, HasItsHostAddressAsDeviceAddressInDefaultMode) {
  ExpectRegisteredMemoryWorks(false);
}

TEST(RegisteredHostMemory, HasADeviceAddressOfItsOwnUnderTheStrictRuntime) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME(ExpectRegisteredMemoryWorks(true));
}

// Device blocks and unregistered memory, as CUDA reports them.
TEST(RegisteredHostMemory, AttributesOfDeviceAndUnregisteredMemory) {
  unsigned* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 64), cudaSuccess);
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, block + 3), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
  EXPECT_EQ(attributes.device, 0);
  EXPECT_EQ(attributes.devicePointer, block + 3);
  EXPECT_EQ(attributes.hostPointer, nullptr);
  cudaFree(block);
  std::vector<unsigned> pageable(4);
  for (const void* address : {static_cast<const void*>(pageable.data()),
                              static_cast<const void*>(block), static_cast<const void*>(nullptr)}) {
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, address), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered) << address;
    EXPECT_EQ(attributes.device, -2);
    EXPECT_EQ(attributes.devicePointer, nullptr);
    EXPECT_EQ(attributes.hostPointer, address);
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, block), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// Refusals, each left as the last error: registrations cover whole pages, so a range that
// shares a page with a registered one is refused; only the registered address unregisters.
TEST(RegisteredHostMemory, Refusals) {
  constexpr std::size_t kPage = 4096;
  std::unique_ptr<unsigned char, decltype(&std::free)> pages(
      static_cast<unsigned char*>(std::aligned_alloc(kPage, 3 * kPage)), &std::free);
  unsigned char* const memory = pages.get();
  ASSERT_EQ(cudaHostRegister(memory + 100, 200, cudaHostRegisterDefault), cudaSuccess);
  void* device = nullptr;
  struct Case {
    const char* what;
    cudaError_t result;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"null", cudaHostRegister(nullptr, 64, 0), cudaErrorInvalidValue},
      {"no bytes", cudaHostRegister(memory + kPage, 0, 0), cudaErrorInvalidValue},
      {"unknown flag", cudaHostRegister(memory + kPage, 64, 0x100), cudaErrorInvalidValue},
      {"I/O memory", cudaHostRegister(memory + kPage, 64, cudaHostRegisterIoMemory),
       cudaErrorNotSupported},
      {"the same page", cudaHostRegister(memory + 400, 16, 0),
       cudaErrorHostMemoryAlreadyRegistered},
      {"a range over it", cudaHostRegister(memory, 2 * kPage, 0),
       cudaErrorHostMemoryAlreadyRegistered},
      {"inside the range", cudaHostUnregister(memory + 104), cudaErrorHostMemoryNotRegistered},
      {"never registered", cudaHostUnregister(memory + kPage), cudaErrorHostMemoryNotRegistered},
      {"device pointer with flags", cudaHostGetDevicePointer(&device, memory + 100, 1),
       cudaErrorInvalidValue},
      {"device pointer of an unregistered address",
       cudaHostGetDevicePointer(&device, memory + kPage, 0), cudaErrorInvalidValue},
      {"device pointer past the range", cudaHostGetDevicePointer(&device, memory + 300, 0),
       cudaErrorInvalidValue},
      {"no place for the device pointer", cudaHostGetDevicePointer(nullptr, memory + 100, 0),
       cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.what;
  }
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << "the last refusal";
  EXPECT_EQ(device, nullptr) << "nothing written by a refusal";
  EXPECT_EQ(cudaHostRegister(memory + kPage, kPage, cudaHostRegisterPortable), cudaSuccess)
      << "the next page is free";
  EXPECT_EQ(cudaHostUnregister(memory + 100), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(memory + 100), cudaErrorHostMemoryNotRegistered);
  EXPECT_EQ(cudaHostUnregister(memory + kPage), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorHostMemoryNotRegistered);
}

// Under the strict runtime the pages that hold a registration are shared between its two
// addresses; memory beside it on those pages (other heap blocks) is untouched by registering
// and unregistering, and a forked child's writes do not reach the parent.
TEST(RegisteredHostMemory, SharingPagesLeavesTheirOtherContentsAlone) {
  EXPECT_PASSES_UNDER_STRICT_RUNTIME({
    std::vector<std::vector<unsigned>> heap;
    heap.reserve(32);  // `middle` stays where it is
    for (unsigned i = 0; i < 16; ++i) heap.push_back(Iota(40 + i));
    std::vector<unsigned>& middle = heap[8];
    ASSERT_EQ(cudaHostRegister(middle.data(), middle.size() * sizeof(unsigned), 0), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&device, middle.data(), 0), cudaSuccess);
    EXPECT_NE(device, static_cast<void*>(middle.data()));
    for (unsigned i = 0; i < 16; ++i) heap.push_back(Iota(40 + i));  // allocations beside it
    LAUNCH(add_one, dim3(1), dim3(64), static_cast<unsigned*>(device),
           static_cast<unsigned>(middle.size()));
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(middle, PlusOne(Iota(48)));

    const pid_t child = fork();
    if (child == 0) {
      middle[0] = 1000;
      heap[7][0] = 1000;
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(middle[0], 2u) << "the child's write stayed in the child";
    EXPECT_EQ(static_cast<unsigned*>(device)[0], 2u);
    EXPECT_EQ(heap[7][0], 1u);

    ASSERT_EQ(cudaHostUnregister(middle.data()), cudaSuccess);
    EXPECT_EQ(middle, PlusOne(Iota(48)));
    for (unsigned i = 0; i < 32; ++i) {
      if (i != 8) {
        EXPECT_EQ(heap[i], Iota(40 + i % 16)) << i;
      }
    }
    heap.clear();  // the heap's blocks are freed as usual
  });
}

// What a GPU would fault on, reported with the registration it concerns.
TEST(RegisteredHostMemory, MisusesAreReportedUnderTheStrictRuntime) {
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "kernel add_one: argument 0 \\(0x[0-9a-f]+\\) is the host address of registered host "
      "memory \\(1024 bytes at 0x[0-9a-f]+, whose device address is 0x[0-9a-f]+",
      {
        RegisteredHostBuffer<unsigned> buffer(Iota(256));
        LAUNCH(add_one, dim3(1), dim3(256), buffer.host(), 256u);
      });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "cudaHostUnregister\\(0x[0-9a-f]+\\) of host memory \\(1024 bytes\\) whose device address "
      "0x[0-9a-f]+ queued work still uses",
      {
        RegisteredHostBuffer<unsigned> buffer(Iota(256));
        LAUNCH(add_one, dim3(1), dim3(256), buffer.device(), 256u);
        buffer.unregister();
      });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "access at 0x[0-9a-f]+ to the device address of host memory that was unregistered \\(1024 "
      "bytes",
      {
        RegisteredHostBuffer<unsigned> buffer(Iota(256));
        buffer.unregister();
        LAUNCH(add_one, dim3(1), dim3(256), buffer.device(), 256u);
        cudaDeviceSynchronize();
      });
  EXPECT_REPORTED_UNDER_STRICT_RUNTIME(
      "access at 0x[0-9a-f]+ to the device address of registered host memory, a write to memory "
      "registered read-only",
      {
        RegisteredHostBuffer<unsigned> buffer(Iota(256), cudaHostRegisterReadOnly);
        LAUNCH(add_one, dim3(1), dim3(256), buffer.device(), 256u);
        cudaDeviceSynchronize();
      });
}

}  // namespace
