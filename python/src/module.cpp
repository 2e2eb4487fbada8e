// The extension module orza_hash._core: device words, checked conversion of host arrays, and
// tables through the exported functions. The Python package builds its interface on these.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/unique_ptr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codes.h"
#include "common/table_size.h"
#include "device_words.h"
#include "gil_release.h"
#include "host_arrays.h"
#include "host_outputs.h"
#include "interrupts.h"
#include "messages.h"
#include "orza_hash.h"
#include "table.h"

namespace nb = nanobind;

namespace orza_python {
namespace {

using HostArray = nb::ndarray<nb::ro, nb::ndim<1>, nb::device::cpu>;
using ResultArray = nb::ndarray<unsigned, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using MaskArray = nb::ndarray<const bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Int64Array = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>;
// Outputs are made by the caller, with empty() below or NumPy.
using CodesArray = nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Codes32Array = nb::ndarray<std::int32_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A NumPy int64 array of `count` elements that Python owns; `data` receives its address.
Int64Array NewInt64(std::size_t count, std::int64_t** data) {
  Int64Array array(NewHostArray(count, nb::dtype<std::int64_t>()));
  *data = array.data();
  return array;
}

// The dtype of NumPy's kind character and item size, for the kinds of the package's outputs.
nb::dlpack::dtype OutputDtype(char kind, unsigned itemsize) {
  nb::dlpack::dtype_code code;
  switch (kind) {
    case 'i':
      code = nb::dlpack::dtype_code::Int;
      break;
    case 'u':
      code = nb::dlpack::dtype_code::UInt;
      break;
    case 'b':
      code = nb::dlpack::dtype_code::Bool;
      break;
    default:
      throw nb::value_error("orza_hash: outputs are integer or bool arrays");
  }
  if (itemsize == 0 || itemsize > 8 || (itemsize & (itemsize - 1)) != 0) {
    throw nb::value_error("orza_hash: bad output item size");
  }
  return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(itemsize * 8), 1};
}

template <class Codes>
DenseCodes DescribeCodes(const ResultArray& dense, const std::optional<MaskArray>& missing,
                         unsigned distinct, bool code_missing, const Codes& codes) {
  if ((missing && missing->shape(0) != dense.shape(0)) || codes.shape(0) != dense.shape(0)) {
    throw nb::value_error("orza_hash: the mask and the codes must be as long as the indices");
  }
  return {dense.data(), missing ? missing->data() : nullptr, dense.shape(0), distinct,
          code_missing};
}

struct Forward {
  ~Forward() { ForwardMessages(); }
};

// Runs `call` without the GIL, then logs the library's lines it produced.
template <class Call>
auto Logged(Call&& call) {
  Forward forward;
  GilRelease release;
  return call();
}

// Logged, and interruptible for calls over `elements` elements (interrupts.h).
template <class Call>
auto LoggedInterruptibly(std::size_t elements, Call&& call) {
  Forward forward;
  return Interruptible(elements, std::forward<Call>(call));
}

// Hands the words to a capsule that frees them with the array that uses it.
nb::capsule Owner(DeviceWords& words, const DeviceWords** held) {
  auto* owned = new DeviceWords(std::move(words));
  *held = owned;
  return nb::capsule(owned, [](void* p) noexcept { delete static_cast<DeviceWords*>(p); });
}

// The shape of `count` words laid out in rows of `columns` (1: a vector).
std::pair<std::size_t, std::size_t> Rows(std::size_t count, std::size_t columns) {
  if (columns == 0 || count % columns != 0) throw nb::value_error("orza_hash: bad column count");
  return {count / columns, columns};
}

// Device words are handed over without a copy (to NumPy on the host backend, to CuPy or PyTorch
// on the GPU) only once the default stream has run the copies and lookups queued there that
// write them: their readers, the host or a stream of the framework's own (often non-blocking),
// do not wait for it, and DLPack consumers' streams are not followed. The strict host runtime
// queues that work as a GPU does.
void WaitForTheirWriters() {
  CheckRuntime(cudaStreamSynchronize(nullptr), "waiting for the device");
}

// A NumPy array of the words, which the words are moved into: on the host backend device
// memory is host memory, so the array is the device array itself; otherwise the words are
// copied to host memory.
nb::ndarray<nb::numpy, unsigned> ToNumpy(DeviceWords& words, std::size_t columns) {
  const auto [rows, width] = Rows(words.size(), columns);
  const std::size_t shape[2] = {rows, width};
  const std::size_t dimensions = columns == 1 ? 1 : 2;
#if ORZA_BACKEND_HOST
  if (words.owned()) {
    WaitForTheirWriters();
    const DeviceWords* held = nullptr;
    nb::capsule owner = Owner(words, &held);
    return {held->get(), dimensions, shape, owner};
  }
#endif
  auto* host = new unsigned[words.size() == 0 ? 1 : words.size()];
  nb::capsule owner(host, [](void* p) noexcept { delete[] static_cast<unsigned*>(p); });
  {
    GilRelease release;
    words.CopyTo(host);
  }
  return {host, dimensions, shape, owner};
}

int CurrentDevice() {
  int device = 0;
  CheckRuntime(cudaGetDevice(&device), "reading the current device");
  return device;
}

// The words of a contiguous 32-bit array of device or managed memory of the current device (the
// one tables are made on), without a copy; anything else would be read at an address that the
// device cannot use. The host backend takes such arrays too (its device memory is host memory
// that reaches Python only through this module), so that these checks run in its tests.
std::unique_ptr<DeviceWords> Borrow(nb::ndarray<nb::ndim<1>, nb::c_contig> array) {
  if (array.device_type() != nb::device::cuda::value &&
      array.device_type() != nb::device::cuda_managed::value) {
    throw nb::type_error("orza_hash: only CUDA device or managed arrays are used in place");
  }
  if (array.device_type() == nb::device::cuda::value && array.device_id() != CurrentDevice()) {
    throw nb::value_error(
        ("orza_hash: the array is on device " + std::to_string(array.device_id()) +
         ", but orza_hash works on the current device " + std::to_string(CurrentDevice()) +
         " (cupy.cuda.Device(n).use() or torch.cuda.set_device(n) chooses it)")
            .c_str());
  }
  const nb::dlpack::dtype type = array.dtype();
  const bool integer = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int) ||
                       type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
  if (!integer || type.bits != 32 || type.lanes != 1) {
    throw nb::type_error("orza_hash: only 32-bit integer device arrays are used in place");
  }
  return std::make_unique<DeviceWords>(
      DeviceWords::Borrow(static_cast<unsigned*>(array.data()), array.shape(0)));
}

#if ORZA_BACKEND_CUDA
// A device array of a framework that the words are moved into (no copy).
template <class Framework>
nb::ndarray<Framework, unsigned> ToDevice(DeviceWords& words, std::size_t columns) {
  const auto [rows, width] = Rows(words.size(), columns);
  const std::size_t shape[2] = {rows, width};
  WaitForTheirWriters();
  const DeviceWords* held = nullptr;
  nb::capsule owner = Owner(words, &held);
  return {held->get(),           columns == 1 ? 1u : 2u,  shape,          owner, nullptr,
          nb::dtype<unsigned>(), nb::device::cuda::value, CurrentDevice()};
}
#endif

// first_appearance and relabel for codes of one dtype (int64 or int32): overloads of one name.
template <class Codes>
void BindCodes(nb::module_& m) {
  m.def(
      "first_appearance",
      [](ResultArray dense, std::optional<MaskArray> missing, unsigned distinct, bool code_missing,
         Codes codes) {
        const DenseCodes input = DescribeCodes(dense, missing, distinct, code_missing, codes);
        std::vector<std::int64_t> first =
            Interruptible(input.count, [&] { return FirstAppearance(input, codes.data()); });
        std::int64_t* first_data = nullptr;
        Int64Array first_array = NewInt64(first.size(), &first_data);
        std::copy(first.begin(), first.end(), first_data);
        return first_array;
      },
      nb::arg("dense"), nb::arg("missing").none(), nb::arg("distinct"), nb::arg("code_missing"),
      nb::arg("codes"),
      "Writes codes (int64 or int32) in order of first appearance from dense indices; returns "
      "the position of each code's first element.");

  m.def(
      "relabel",
      [](ResultArray dense, std::optional<MaskArray> missing, unsigned distinct, bool code_missing,
         nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu> labels,
         Codes codes) {
        const DenseCodes input = DescribeCodes(dense, missing, distinct, code_missing, codes);
        if (labels.shape(0) != std::size_t{distinct} + 2) {
          throw nb::value_error("orza_hash: labels must have distinct + 2 entries");
        }
        Interruptible(input.count, [&] { Relabel(input, labels.data(), codes.data()); });
      },
      nb::arg("dense"), nb::arg("missing").none(), nb::arg("distinct"), nb::arg("code_missing"),
      nb::arg("labels"), nb::arg("codes"),
      "Writes codes (int64 or int32): the label of each element's dense index.");
}

HostIntegers Describe(const HostArray& array) {
  const nb::dlpack::dtype type = array.dtype();
  const bool is_int = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int);
  const bool is_uint = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
  if ((!is_int && !is_uint) || type.lanes != 1) {
    throw nb::type_error("orza_hash: expected an array of integers");
  }
  return {array.data(), static_cast<std::ptrdiff_t>(array.stride(0)) * (type.bits / 8),
          array.shape(0), type.bits, is_int};
}

}  // namespace
}  // namespace orza_python

NB_MODULE(_core, m) {
  using namespace orza_python;
  m.doc() = "orza_hash32 through its exported functions (internal; use the orza_hash package)";
  m.attr("backend") = ORZA_BACKEND_NAME;
#if ORZA_BACKEND_CUDA
  m.attr("cuda_major") = CUDART_VERSION / 1000;
#else
  m.attr("cuda_major") = 0;
#endif
  m.attr("NOT_FOUND") = ORZA_HASH_KEY_NOT_FOUND;

  // How the library sizes its tables, for the Python layer's checks and messages: read here
  // from the library's own constants and sizing code (common/table_size.h), never copied.
  {
    namespace sizes = Kesto::CuckooHashing;
    m.attr("FUNCTION_COUNT") = sizes::TABLE_FUNCTION_COUNT;
    m.attr("STASH_SLOT_COUNT") = sizes::STASH_SLOT_COUNT;
    m.attr("MIN_SPACE_USAGE") = sizes::MIN_SPACE_USAGE[sizes::TABLE_FUNCTION_COUNT];
    m.attr("MAX_BUILD_ATTEMPTS") = sizes::MAX_BUILD_ATTEMPTS;
    m.def("main_slot_count", &sizes::MainSlotCount, nb::arg("entry_count"), nb::arg("space_usage"),
          "The main-table slots of a table of `entry_count` entries at `space_usage` slots per "
          "entry, as the library makes it (a float: it may exceed 32 bits).");
    m.def("fits_slot_count", &sizes::FitsSlotCount, nb::arg("main_slots"),
          "Whether `main_slots` main-table slots and the stash fit a table's 32-bit slot count.");
  }
  RouteMessages();
  RememberMainThread();
  // Before finalization begins, so that no thread takes the GIL back once it has.
  m.def("_shut_down_calls", &ShutDownCalls,
        "Lets calls on their way back finish; later returns wait for the process to end");
  nb::module_::import_("atexit").attr("register")(m.attr("_shut_down_calls"));

  nb::enum_<Role>(m, "Role")
      .value("KEYS", Role::kKeys)
      .value("VALUES", Role::kValues)
      .value("QUERIES", Role::kQueries);

  nb::class_<DeviceWords>(m, "Words", "32-bit words in device memory")
      .def("__len__", &DeviceWords::size);

  m.def(
      "stage",
      [](const HostArray& array, Role role) {
        const HostIntegers integers = Describe(array);
        StagedWords staged =
            Interruptible(integers.count, [&] { return StageIntegers(integers, role); });
        return std::make_pair(std::make_unique<DeviceWords>(std::move(staged.words)),
                              staged.holds_not_found);
      },
      nb::arg("array"), nb::arg("role"),
      "Checks and converts a 1-D host integer array into device words; returns (words, whether "
      "some element is 0xFFFFFFFF).");

  m.def(
      "positions",
      [](std::size_t count) {
        return std::make_unique<DeviceWords>(
            Interruptible(count, [&] { return Positions(count); }));
      },
      nb::arg("count"), "The row positions 0 .. count-1 as device words.");

  m.attr("REUSED_OUTPUT_BYTES") = kReusedOutputBytes;
  m.def(
      "empty",
      [](std::size_t count, char kind, unsigned itemsize) {
        return NewHostArray(count, OutputDtype(kind, itemsize));
      },
      nb::arg("count"), nb::arg("kind"), nb::arg("itemsize"),
      "An uninitialised NumPy array of `count` elements of the dtype of NumPy's `kind` character "
      "and `itemsize`, in memory that a later array of the same size reuses without page faults "
      "on the host backend.");

  m.def("to_numpy", &ToNumpy, nb::arg("words"), nb::arg("columns") = 1,
        "Moves the words into a NumPy array of `columns` columns.");

  m.def("borrow", &Borrow, nb::arg("array"), nb::keep_alive<0, 1>(),
        "The words of a contiguous 32-bit device array, without a copy (its bits are the words).");
#if ORZA_BACKEND_CUDA
  m.def("to_cupy", &ToDevice<nb::cupy>, nb::arg("words"), nb::arg("columns") = 1);
  m.def("to_torch", &ToDevice<nb::pytorch>, nb::arg("words"), nb::arg("columns") = 1);
#endif

  m.def(
      "finish_lookup",
      [](ResultArray results, long long fill, std::optional<CodesArray> wide,
         std::optional<nb::ndarray<bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>> found) {
        const std::size_t count = results.shape(0);
        if ((wide && wide->shape(0) != count) || (found && found->shape(0) != count)) {
          throw nb::value_error("orza_hash: the outputs must be as long as the results");
        }
        long long* wide_data = wide ? reinterpret_cast<long long*>(wide->data()) : nullptr;
        bool* found_data = found ? found->data() : nullptr;
        Interruptible(count,
                      [&] { FinishLookup(results.data(), count, fill, wide_data, found_data); });
      },
      nb::arg("results"), nb::arg("fill"), nb::arg("wide").none(), nb::arg("found").none(),
      "Gives absent entries (0xFFFFFFFF) of host lookup results the fill, in place or into "
      "`wide` (int64, given by the caller), and writes the found mask into `found` if given.");

  nb::enum_<ORZAHashTableType>(m, "Kind")
      .value("BASIC", ORZA_TABLE_BASIC)
      .value("COMPACTING", ORZA_TABLE_COMPACTING)
      .value("MULTIVALUE", ORZA_TABLE_MULTIVALUE);

  m.def("forward_messages", &ForwardMessages, "Logs the library's queued message lines.");

  BindCodes<CodesArray>(m);
  BindCodes<Codes32Array>(m);

  nb::class_<Table>(m, "Table", "A table of the exported interface")
      .def(
          "__init__",
          [](Table* self, ORZAHashTableType kind, unsigned entry_count, float space_usage) {
            // Made and cleared interruptibly; one made before an interrupt is destroyed again
            // (nanobind destroys no object whose __init__ raised).
            bool made = false;
            try {
              LoggedInterruptibly(entry_count, [&] {
                new (self) Table(kind, entry_count, space_usage);
                made = true;
              });
            } catch (...) {
              if (made) self->~Table();
              throw;
            }
          },
          nb::arg("kind"), nb::arg("entry_count"), nb::arg("space_usage"))
      .def(
          "insert",
          [](Table& table, const DeviceWords& keys, const DeviceWords* values) {
            return LoggedInterruptibly(keys.size(), [&] { return table.Insert(keys, values); });
          },
          nb::arg("keys"), nb::arg("values").none())
      .def("retrieve",
           [](const Table& table, const DeviceWords& queries) {
             return LoggedInterruptibly(queries.size(), [&] {
               return std::make_unique<DeviceWords>(table.Retrieve(queries));
             });
           })
      .def("values",
           [](const Table& table) {
             return Logged([&] { return std::make_unique<DeviceWords>(table.Values()); });
           })
      .def("keys",
           [](const Table& table) {
             return Logged([&] { return std::make_unique<DeviceWords>(table.Keys()); });
           })
      .def("key_count",
           [](const Table& table) { return Logged([&] { return table.KeyCount(); }); });
}
