// The extension module orza_hash._core: device words, checked conversion of host arrays, and
// tables through the exported functions. The Python package builds its interface on these.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/unique_ptr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codes.h"
#include "common/table_size.h"
#include "device_words.h"
#include "direct_codes.h"
#include "gather_bindings.h"
#include "gil_release.h"
#include "group_reduce_module.h"
#include "host_arrays.h"
#include "host_outputs.h"
#include "interrupts.h"
#include "memo_codes.h"
#include "messages.h"
#include "orza_hash.h"
#include "string_keys.h"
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
  // The address stays valid only while the array lives, so a caller fills it through `data` and
  // keeps or returns the array itself. The elements hold nothing meaningful until they are
  // written.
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
  // Leaves 1, 2, 4 and 8 bytes: a power of two shares no bit with the number below it (8 & 7 is 0,
  // but 6 & 5 is 4). Zero needs its own test, because 0 & (0 - 1) is 0 too and would pass as a
  // power of two.
  if (itemsize == 0 || itemsize > 8 || (itemsize & (itemsize - 1)) != 0) {
    throw nb::value_error("orza_hash: bad output item size");
  }
  // At most 8 * 8 = 64 bits, which fits the 8-bit field of the dtype. The last 1 is the lane
  // count: one scalar per element, no vector type.
  return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(itemsize * 8), 1};
}

// Gathers the arrays of a coding call into the plain pointers that the C++ side works on. A single
// count, that of `dense`, is passed on for all of them, so the lengths have to agree before any
// pointer is used. The result owns nothing: the caller must hold the arrays for as long as it is
// in use.
template <class Codes>
DenseCodes DescribeCodes(const ResultArray& dense, const std::optional<MaskArray>& missing,
                         unsigned distinct, bool code_missing, const Codes& codes) {
  if ((missing && missing->shape(0) != dense.shape(0)) || codes.shape(0) != dense.shape(0)) {
    throw nb::value_error("orza_hash: the mask and the codes must be as long as the indices");
  }
  // An absent mask becomes a null pointer, while an empty mask is still a mask and had to match
  // the length above.
  return {dense.data(), missing ? missing->data() : nullptr, dense.shape(0), distinct,
          code_missing};
}

// Forwards the queued lines from a destructor, so that they are logged when the call throws as
// well as when it returns. This can't replace an exception in flight, since ForwardMessages is
// noexcept and deals with the errors of logging handlers itself.
struct Forward {
  ~Forward() { ForwardMessages(); }
};

// Runs `call` without the GIL, then logs the library's lines it produced.
template <class Call>
auto Logged(Call&& call) {
  // The order of these two objects matters: locals are destroyed in reverse, so `release` takes
  // the GIL back first and `forward` logs after that. Swapped, the logger would be called without
  // the GIL. The result of `call` is built before either destructor runs, hence `call` must not
  // touch Python objects.
  Forward forward;
  GilRelease release;
  return call();
}

// Logged, and interruptible for calls over `elements` elements (interrupts.h).
template <class Call>
auto LoggedInterruptibly(std::size_t elements, Call&& call) {
  // Declared before the call starts, so its destructor runs once Interruptible has returned or
  // thrown, and the lines of an interrupted call are logged too.
  Forward forward;
  return Interruptible(elements, std::forward<Call>(call));
}

// Hands the words (DeviceWords or DeviceKeys64) to a capsule that frees them with the array that
// uses it.
template <class Words>
nb::capsule Owner(Words& words, const Words** held) {
  // The words move to the heap because they must outlive the C++ call and end with the Python
  // array. The caller's `words` is moved from afterwards, which is why the address of the new
  // object is passed back through `held`: the data pointer has to be read from there.
  auto* owned = new Words(std::move(words));
  *held = owned;
  return nb::capsule(owned, [](void* p) noexcept { delete static_cast<Words*>(p); });
}

// The shape of `count` words laid out in rows of `columns` (1: a vector).
std::pair<std::size_t, std::size_t> Rows(std::size_t count, std::size_t columns) {
  // 12 words in 3 columns make 4 rows; 10 words in 4 columns are refused, as the last row would be
  // incomplete. Zero columns are tested first, since a remainder by zero is undefined. No words at
  // all give 0 rows of any positive width.
  if (columns == 0 || count % columns != 0) throw nb::value_error("orza_hash: bad column count");
  return {count / columns, columns};
}

// Device words are handed over without a copy (to NumPy on the host backend, to CuPy or PyTorch
// on the GPU) only once the default stream has run the copies and lookups queued there that
// write them: their readers, the host or a stream of the framework's own (often non-blocking),
// do not wait for it, and DLPack consumers' streams are not followed. The strict host runtime
// queues that work as a GPU does.
void WaitForTheirWriters() {
  // The null stream is the default stream. The host blocks here until the work queued on it so far
  // has finished; work queued later is not covered, so the call belongs right before the words are
  // handed over.
  CheckRuntime(cudaStreamSynchronize(nullptr), "waiting for the device");
}

// A NumPy array of the words, which the words are moved into: on the host backend device
// memory is host memory, so the array is the device array itself; otherwise the words are
// copied to host memory. Words is DeviceWords (uint32) or DeviceKeys64 (uint64).
template <class Words>
auto ToNumpy(Words& words, std::size_t columns) {
  using Element = std::remove_pointer_t<decltype(words.get())>;
  using Result = nb::ndarray<nb::numpy, Element>;
  // Worked out before anything is moved: a bad column count throws with the words still intact,
  // and the size is read while `words` still has it.
  const auto [rows, width] = Rows(words.size(), columns);
  const std::size_t shape[2] = {rows, width};
  // A single column gives a plain vector: only the first entry of `shape` is read then, and the
  // width of 1 is ignored.
  const std::size_t dimensions = columns == 1 ? 1 : 2;
#if ORZA_BACKEND_HOST
  // Only words that own their memory can be given away. Borrowed ones point into another array's
  // memory, which a capsule around them would not keep alive, so they take the copying path below.
  if (words.owned()) {
    WaitForTheirWriters();
    const Words* held = nullptr;
    nb::capsule owner = Owner(words, &held);
    // Read from `held`, not from `words`, which Owner has just moved from.
    return Result(held->get(), dimensions, shape, owner);
  }
#endif
  // One element is allocated even for no words, so that the array has an address of its own. The
  // capsule takes the buffer before the copy starts, so a copy that throws still frees it.
  auto* host = new Element[words.size() == 0 ? 1 : words.size()];
  nb::capsule owner(host, [](void* p) noexcept { delete[] static_cast<Element*>(p); });
  {
    // The inner block ends the release before the array is built: making a Python object needs the
    // GIL, the copy does not.
    GilRelease release;
    words.CopyTo(host);
  }
  return Result(host, dimensions, shape, owner);
}

// The values of an aggregation: 8-byte elements (int64, uint64, float64), contiguous.
using AggregateValues = nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Shared by both key widths: checks the values, turns the letters of `which` into flags, runs the
// aggregation and converts what was asked for. Keys and values are matched by position, value i
// belonging to key i.
template <class Keys>
nb::tuple AggregateTable(const Table& table, const Keys& keys, const AggregateValues& values,
                         ORZAHashValueType value_type, const std::string& which) {
  // The values go on as an untyped address, so their size and number are checked here. How their 8
  // bytes are read depends on `value_type` alone, not on the array's dtype: the caller has to pass
  // a matching pair.
  if (values.itemsize() != 8 || values.shape(0) != keys.size()) {
    throw nb::value_error("orza_hash: aggregate takes one 8-byte value per key");
  }
  // The letters are case-sensitive, their order and repeats do not matter, and unknown ones are
  // ignored. For example \"cM\" asks for counts and maxima, and the tuple is then (counts, None,
  // None, maxima, None).
  const auto wants = [&](char letter) { return which.find(letter) != std::string::npos; };
  const Table::Wanted wanted{wants('c'), wants('s'), wants('m'), wants('M'), wants('f')};
  auto made = LoggedInterruptibly(
      keys.size(), [&] { return table.Aggregate(keys, values.data(), value_type, wanted); });
  // An aggregate that was not asked for keeps its place in the tuple as None, so callers can
  // unpack five results in every case. ToNumpy may move the words out of `made`, so each array is
  // converted just once.
  const auto out = [](bool asked, DeviceKeys64& array) -> nb::object {
    if (!asked) return nb::none();
    return nb::cast(ToNumpy(array, 1));
  };
  return nb::make_tuple(out(wanted.counts, made.counts), out(wanted.sums, made.sums),
                        out(wanted.minima, made.minima), out(wanted.maxima, made.maxima),
                        out(wanted.float_sums, made.float_sums));
}

// CUDA keeps the current device per host thread, so the answer holds for the thread that asks and
// may differ in another one.
int CurrentDevice() {
  int device = 0;
  CheckRuntime(cudaGetDevice(&device), "reading the current device");
  return device;
}

// The words of a contiguous 32-bit array (Words DeviceWords) or 64-bit array (DeviceKeys64) of
// device or managed memory of the current device (the one tables are made on), without a copy;
// anything else would be read at an address that the device cannot use. The host backend takes
// such arrays too (its device memory is host memory that reaches Python only through this
// module), so that these checks run in its tests.
template <class Words>
std::unique_ptr<Words> Borrow(nb::ndarray<nb::ndim<1>, nb::c_contig> array) {
  using Element = std::remove_pointer_t<decltype(std::declval<Words&>().get())>;
  // The width comes from the word type itself: 32 for DeviceWords and 64 for DeviceKeys64. One
  // function thus serves both, and the dtype test and its message stay in step with it.
  constexpr unsigned kBits = sizeof(Element) * 8;
  // Pinned host memory has a device type of its own and is refused here together with ordinary
  // host memory.
  if (array.device_type() != nb::device::cuda::value &&
      array.device_type() != nb::device::cuda_managed::value) {
    throw nb::type_error("orza_hash: only CUDA device or managed arrays are used in place");
  }
  // Managed memory is not compared by device number, since it is not bound to one device as device
  // memory is.
  if (array.device_type() == nb::device::cuda::value && array.device_id() != CurrentDevice()) {
    throw nb::value_error(
        ("orza_hash: the array is on device " + std::to_string(array.device_id()) +
         ", but orza_hash works on the current device " + std::to_string(CurrentDevice()) +
         " (cupy.cuda.Device(n).use() or torch.cuda.set_device(n) chooses it)")
            .c_str());
  }
  const nb::dlpack::dtype type = array.dtype();
  // Signed and unsigned integers are both accepted, because the bits are taken as they are: an
  // int32 of -1 is read as the word 0xFFFFFFFF. Floats of the same width are refused, although
  // their size would fit.
  const bool integer = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int) ||
                       type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
  if (!integer || type.bits != kBits || type.lanes != 1) {
    throw nb::type_error(("orza_hash: only " + std::to_string(kBits) +
                          "-bit integer device arrays are used in place here")
                             .c_str());
  }
  // The new object refers to the array's memory and does not keep it alive. The bindings of
  // `borrow` and `borrow64` add that tie with keep_alive.
  return std::make_unique<Words>(
      Words::Borrow(static_cast<Element*>(array.data()), array.shape(0)));
}

#if ORZA_BACKEND_CUDA
// A device array of a framework that the words (DeviceWords or DeviceKeys64) are moved into (no
// copy).
template <class Framework, class Words>
auto ToDevice(Words& words, std::size_t columns) {
  using Element = std::remove_pointer_t<decltype(words.get())>;
  // As in ToNumpy, the shape is settled first, then the writers are waited for, and only then are
  // the words moved into the capsule.
  const auto [rows, width] = Rows(words.size(), columns);
  const std::size_t shape[2] = {rows, width};
  WaitForTheirWriters();
  const Words* held = nullptr;
  nb::capsule owner = Owner(words, &held);
  // The null pointer stands for the strides and means contiguous rows. The dtype, device type and
  // device number are spelled out because the framework learns from them where the memory lies;
  // without them it would be taken for host memory.
  return nb::ndarray<Framework, Element>(held->get(), columns == 1 ? 1u : 2u, shape, owner, nullptr,
                                         nb::dtype<Element>(), nb::device::cuda::value,
                                         CurrentDevice());
}
#endif

// first_appearance and relabel for codes of one dtype (int64 or int32): overloads of one name.
template <class Codes>
void BindCodes(nb::module_& m) {
  m.def(
      "first_appearance",
      [](ResultArray dense, std::optional<MaskArray> missing, unsigned distinct, bool code_missing,
         Codes codes) {
        // `input` holds bare pointers. The array parameters are taken by value and live until the
        // lambda returns, which keeps the memory in place during the call.
        const DenseCodes input = DescribeCodes(dense, missing, distinct, code_missing, codes);
        std::vector<std::int64_t> first =
            Interruptible(input.count, [&] { return FirstAppearance(input, codes.data()); });
        // The positions are first collected in a C++ vector and copied once their number is known.
        // The NumPy array is made only after the interruptible call is over.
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
        // With 3 distinct keys, 5 labels are needed. `distinct` is widened before the addition: in
        // 32 bits, 4294967295 + 2 would wrap to 1, and an array with a single label would pass the
        // check.
        if (labels.shape(0) != std::size_t{distinct} + 2) {
          throw nb::value_error("orza_hash: labels must have distinct + 2 entries");
        }
        Interruptible(input.count, [&] { Relabel(input, labels.data(), codes.data()); });
      },
      nb::arg("dense"), nb::arg("missing").none(), nb::arg("distinct"), nb::arg("code_missing"),
      nb::arg("labels"), nb::arg("codes"),
      "Writes codes (int64 or int32): the label of each element's dense index.");
}

// Describes a host array for the converters without copying it. Views with gaps or in reverse are
// accepted, as HostArray does not ask for contiguous memory. Bool arrays have a type code of their
// own and are refused along with floats. The result points into the array, which must outlive it.
HostIntegers Describe(const HostArray& array) {
  const nb::dlpack::dtype type = array.dtype();
  const bool is_int = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Int);
  const bool is_uint = type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::UInt);
  if ((!is_int && !is_uint) || type.lanes != 1) {
    throw nb::type_error("orza_hash: expected an array of integers");
  }
  // DLPack counts strides in elements, whereas HostIntegers takes bytes. Every second element of
  // an int32 array gives 2 * 4 = 8; a reversed int64 array gives -1 * 8 = -8, with the address
  // that of its last element in memory. The arithmetic has to stay signed for that.
  return {array.data(), static_cast<std::ptrdiff_t>(array.stride(0)) * (type.bits / 8),
          array.shape(0), type.bits, is_int};
}

// The lengths a factorize by key range or by the threads' tables takes: the mask's and the
// codes' must be the keys'.
template <class Codes>
void CheckCodedLengths(const std::optional<MaskArray>& missing, const Codes& codes,
                       std::size_t count) {
  // The coders run over the number of keys and use the same index for the mask and the codes, so a
  // shorter array would be read or written past its end.
  if ((missing && missing->shape(0) != count) || codes.shape(0) != count) {
    throw nb::value_error("orza_hash: the mask and the codes must be as long as the keys");
  }
}

// Each code's first position as an int64 array, or None where the way gave up.
nb::object FirstPositions(const std::optional<std::vector<std::int64_t>>& first) {
  // An empty vector is a result and becomes an array of length 0; None is kept for a way that gave
  // up. Python code must therefore test for None and not for a false value or a length of 0.
  if (!first) return nb::none();
  std::int64_t* first_data = nullptr;
  Int64Array first_array = NewInt64(first->size(), &first_data);
  std::copy(first->begin(), first->end(), first_data);
  return nb::cast(first_array);
}

// direct_factorize for codes of one dtype (int64 or int32): overloads of one name.
template <class Codes>
void BindDirectCodes(nb::module_& m) {
  m.def(
      "direct_factorize",
      [](const HostArray& keys, std::optional<MaskArray> missing, bool code_missing, bool sort,
         std::uint64_t slot_limit, Codes codes) -> nb::object {
        const DirectInput input{Describe(keys), missing ? missing->data() : nullptr, code_missing,
                                sort};
        // Checked before the call starts, as DirectFactorize gets only the address of the codes
        // and not their length.
        CheckCodedLengths(missing, codes, input.keys.count);
        std::optional<std::vector<std::int64_t>> first = Interruptible(
            input.keys.count, [&] { return DirectFactorize(input, slot_limit, codes.data()); });
        return FirstPositions(first);
      },
      nb::arg("keys"), nb::arg("missing").none(), nb::arg("code_missing"), nb::arg("sort"),
      nb::arg("slot_limit"), nb::arg("codes"),
      "Writes codes (int64 or int32) through an array indexed by key - lowest key, when the keys "
      "span fewer than `slot_limit` values; returns the position of each code's first element, "
      "or None (nothing written) when they span more.");
}

// memo_factorize for codes of one dtype (int64 or int32): overloads of one name.
template <class Codes>
void BindMemoCodes(nb::module_& m) {
  m.def(
      "memo_factorize",
      [](const HostArray& keys, std::optional<MaskArray> missing, bool code_missing, bool sort,
         double most_distinct, std::size_t most_keys, Codes codes) -> nb::object {
        // The two limits work together. With 1,000,000 keys, `most_distinct` 0.05 and `most_keys`
        // 40,000, the limit is min(50,000, 40,000), and a chunk gives up at its 40,001st distinct
        // key. The fraction is taken of all the keys, not of the chunk's. None also comes back for
        // key widths other than 8, 16, 32 and 64 bits and for 4294967295 keys or more.
        const MemoInput input{Describe(keys), missing ? missing->data() : nullptr,
                              code_missing,   sort,
                              most_distinct,  most_keys};
        CheckCodedLengths(missing, codes, input.keys.count);
        std::optional<std::vector<std::int64_t>> first =
            Interruptible(input.keys.count, [&] { return MemoFactorize(input, codes.data()); });
        return FirstPositions(first);
      },
      nb::arg("keys"), nb::arg("missing").none(), nb::arg("code_missing"), nb::arg("sort"),
      nb::arg("most_distinct"), nb::arg("most_keys"), nb::arg("codes"),
      "Writes codes (int64 or int32) through a growing table of each thread's distinct keys; "
      "returns the position of each code's first element, or None (codes half written) when a "
      "thread's chunk holds more distinct keys than `most_distinct` of its elements or than "
      "`most_keys`.");
}

}  // namespace
}  // namespace orza_python

// Runs once, when the module is imported. Constants come first, then the message routing and the
// exit hook, then the types and the functions that use them. The enums and word classes are bound
// before the functions that take them, so that nanobind can name them in the signatures it
// generates.
NB_MODULE(_core, m) {
  using namespace orza_python;
  m.doc() = "orza_hash32 through its exported functions (internal; use the orza_hash package)";
  m.attr("backend") = ORZA_BACKEND_NAME;
#if ORZA_BACKEND_CUDA
  // CUDART_VERSION holds the major version in its thousands: 12040 / 1000 is 12. This is the
  // version the module was compiled against, not the one found at run time.
  m.attr("cuda_major") = CUDART_VERSION / 1000;
#else
  // Zero is no CUDA version, so Python code can compare the number without asking for the backend
  // first.
  m.attr("cuda_major") = 0;
#endif
  m.attr("NOT_FOUND") = ORZA_HASH_KEY_NOT_FOUND;

  // How the library sizes its tables, for the Python layer's checks and messages: read here
  // from the library's own constants and sizing code (common/table_size.h), never copied.
  {
    namespace sizes = Kesto::CuckooHashing;
    m.attr("FUNCTION_COUNT") = sizes::TABLE_FUNCTION_COUNT;
    m.attr("STASH_SLOT_COUNT") = sizes::STASH_SLOT_COUNT;
    // The minimum depends on the number of hash functions. Indexing by the constant that sizes the
    // tables keeps the exported value right if that number changes.
    m.attr("MIN_SPACE_USAGE") = sizes::MIN_SPACE_USAGE[sizes::TABLE_FUNCTION_COUNT];
    m.attr("MAX_BUILD_ATTEMPTS") = sizes::MAX_BUILD_ATTEMPTS;
    m.def("main_slot_count", &sizes::MainSlotCount, nb::arg("entry_count"), nb::arg("space_usage"),
          "The main-table slots of a table of `entry_count` entries at `space_usage` slots per "
          "entry, as the library makes it (a float: it may exceed 32 bits).");
    m.def("fits_slot_count", &sizes::FitsSlotCount, nb::arg("main_slots"),
          "Whether `main_slots` main-table slots and the stash fit a table's 32-bit slot count.");
  }
  // Done at import, before Python can make a table through this module, so that lines of the first
  // call already go to the queue.
  RouteMessages();
  RememberMainThread();
  BindGathers(m);
  BindExpand(m);
  // Before finalization begins, so that no thread takes the GIL back once it has.
  m.def("_shut_down_calls", &ShutDownCalls,
        "Lets calls on their way back finish; later returns wait for the process to end");
  // The hook is read back from the module, so it must be defined above. atexit runs its handlers
  // in reverse order: those registered after this import run earlier and can still use the module.
  nb::module_::import_("atexit").attr("register")(m.attr("_shut_down_calls"));

  nb::enum_<Role>(m, "Role")
      .value("KEYS", Role::kKeys)
      .value("VALUES", Role::kValues)
      .value("QUERIES", Role::kQueries);

  // No constructor is bound for the two word classes, so Python gets such objects only from
  // functions of this module, such as `stage`, `positions`, `borrow` or a table's `retrieve`.
  nb::class_<DeviceWords>(m, "Words", "32-bit words in device memory")
      .def("__len__", &DeviceWords::size);
  nb::class_<DeviceKeys64>(m, "Words64", "64-bit key words in device memory")
      .def("__len__", &DeviceKeys64::size);

  nb::enum_<KeyDomain>(m, "KeyDomain")
      .value("UNSIGNED", KeyDomain::kUnsigned)
      .value("SIGNED", KeyDomain::kSigned);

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
      "stage_keys",
      [](const HostArray& array, Role role) {
        const HostIntegers integers = Describe(array);
        StagedWords staged =
            Interruptible(integers.count, [&] { return StageIntegers(integers, role, false); });
        // The third result has to be looked at first: when it is true for the role KEYS, there are
        // no words to build a table from, and the caller needs `stage64` instead.
        return std::make_tuple(std::make_unique<DeviceWords>(std::move(staged.words)),
                               staged.holds_not_found, staged.holds_outside);
      },
      nb::arg("array"), nb::arg("role"),
      "Converts a 1-D host integer array of keys or queries into device words; returns (words, "
      "whether some element is 0xFFFFFFFF, whether some element lies outside 0 .. 4294967295). "
      "Queries outside get the word 0xFFFFFFFF; keys outside get no words (they need 64 bits).");

  m.def(
      "stage64",
      [](const HostArray& array, KeyDomain domain) {
        const HostIntegers integers = Describe(array);
        // Flipping the top bit keeps signed order when the words are compared as unsigned: the
        // lowest int64 becomes 0, -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
        // The highest int64 becomes the reserved word. As an element outside the domain gets that
        // same word, two separate flags tell the cases apart.
        StagedKeys64 staged =
            Interruptible(integers.count, [&] { return StageKeys64(integers, domain); });
        return std::make_tuple(std::make_unique<DeviceKeys64>(std::move(staged.words)),
                               staged.holds_reserved, staged.holds_outside);
      },
      nb::arg("array"), nb::arg("domain"),
      "Converts a 1-D host integer array into the 64-bit key words of `domain` (SIGNED: the value "
      "with its top bit flipped); returns (words, whether some element of the domain has the "
      "reserved word 0xFFFFFFFFFFFFFFFF, whether some element lies outside the domain, which "
      "gets the reserved word).");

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
        // Reused memory still holds what an earlier array left in it, so every element must be
        // written before it is read.
        return NewHostArray(count, OutputDtype(kind, itemsize));
      },
      nb::arg("count"), nb::arg("kind"), nb::arg("itemsize"),
      "An uninitialised NumPy array of `count` elements of the dtype of NumPy's `kind` character "
      "and `itemsize`, in memory that a later array of the same size reuses without page faults "
      "on the host backend.");

  // Python must treat the words as used up after this call: whether they were moved or merely
  // copied depends on the backend and on who owns the memory.
  m.def("to_numpy", &ToNumpy<DeviceWords>, nb::arg("words"), nb::arg("columns") = 1,
        "Moves the words into a NumPy array of `columns` columns.");
  m.def("to_numpy", &ToNumpy<DeviceKeys64>, nb::arg("words"), nb::arg("columns") = 1,
        "Moves the 64-bit words into a uint64 NumPy array of `columns` columns.");

  // keep_alive<0, 1> makes the returned words (0) hold the array (1). Without it, Python could
  // free the array while a table still reads its memory through the words.
  m.def("borrow", &Borrow<DeviceWords>, nb::arg("array"), nb::keep_alive<0, 1>(),
        "The words of a contiguous 32-bit device array, without a copy (its bits are the words).");
  m.def("borrow64", &Borrow<DeviceKeys64>, nb::arg("array"), nb::keep_alive<0, 1>(),
        "The 64-bit words of a contiguous 64-bit device array, without a copy.");
#if ORZA_BACKEND_CUDA
  // CuPy takes both word widths, PyTorch only the 32-bit ones: Words64 passed to `to_torch`
  // matches no overload and raises a TypeError.
  m.def("to_cupy", &ToDevice<nb::cupy, DeviceWords>, nb::arg("words"), nb::arg("columns") = 1);
  m.def("to_cupy", &ToDevice<nb::cupy, DeviceKeys64>, nb::arg("words"), nb::arg("columns") = 1);
  m.def("to_torch", &ToDevice<nb::pytorch, DeviceWords>, nb::arg("words"), nb::arg("columns") = 1);
#endif

  m.def(
      "finish_lookup",
      [](ResultArray results, long long fill, std::optional<CodesArray> wide,
         std::optional<nb::ndarray<bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>> found) {
        const std::size_t count = results.shape(0);
        if ((wide && wide->shape(0) != count) || (found && found->shape(0) != count)) {
          throw nb::value_error("orza_hash: the outputs must be as long as the results");
        }
        // int64_t may be `long`, a type distinct from `long long` even where both have 64 bits,
        // hence the cast. A null address means that there is no wide output, and the fill then
        // goes into the results themselves.
        long long* wide_data = wide ? reinterpret_cast<long long*>(wide->data()) : nullptr;
        bool* found_data = found ? found->data() : nullptr;
        Interruptible(count,
                      [&] { FinishLookup(results.data(), count, fill, wide_data, found_data); });
      },
      nb::arg("results"), nb::arg("fill"), nb::arg("wide").none(), nb::arg("found").none(),
      "Gives absent entries (0xFFFFFFFF) of host lookup results the fill, in place or into "
      "`wide` (int64, given by the caller), and writes the found mask into `found` if given.");

  nb::enum_<ORZAHashValueType>(m, "ValueType")
      .value("INT64", ORZA_VALUES_INT64)
      .value("UINT64", ORZA_VALUES_UINT64)
      .value("FLOAT64", ORZA_VALUES_FLOAT64);

  nb::enum_<ORZAHashTableType>(m, "Kind")
      .value("BASIC", ORZA_TABLE_BASIC)
      .value("COMPACTING", ORZA_TABLE_COMPACTING)
      .value("MULTIVALUE", ORZA_TABLE_MULTIVALUE);

  m.def("forward_messages", &ForwardMessages, "Logs the library's queued message lines.");

  // nanobind tries all overloads without conversion first, so an int32 array reaches the int32
  // version although the int64 one is registered before it. This matters because the codes are an
  // output: a converted copy would receive them in place of the caller's array.
  BindCodes<CodesArray>(m);
  BindCodes<Codes32Array>(m);
  BindDirectCodes<CodesArray>(m);
  BindDirectCodes<Codes32Array>(m);
  BindMemoCodes<CodesArray>(m);
  BindMemoCodes<Codes32Array>(m);
  BindGroupReduce(m);
  BindStringKeys(m);

  nb::class_<Table>(m, "Table", "A table of the exported interface")
      .def(
          "__init__",
          [](Table* self, ORZAHashTableType kind, unsigned entry_count, float space_usage,
             unsigned key_bits) {
            // Made and cleared interruptibly; one made before an interrupt is destroyed again
            // (nanobind destroys no object whose __init__ raised).
            bool made = false;
            // nanobind passes raw memory, and the table is constructed in it. An exception may
            // come from the constructor or, after it is done, from the interrupt check. `made`
            // tells them apart: only a finished table may be destroyed, and one left undestroyed
            // would leak what it holds.
            try {
              LoggedInterruptibly(entry_count, [&] {
                new (self) Table(kind, entry_count, space_usage, key_bits);
                made = true;
              });
            } catch (...) {
              if (made) self->~Table();
              throw;
            }
          },
          nb::arg("kind"), nb::arg("entry_count"), nb::arg("space_usage"), nb::arg("key_bits") = 32)
      .def_prop_ro("key_bits", &Table::key_bits)
      .def(
          "insert",
          [](Table& table, const DeviceWords& keys, const DeviceWords* values) {
            // `values` is a pointer so that None can be passed, which arrives as null. The class
            // of the keys, Words or Words64, selects the overload.
            return LoggedInterruptibly(keys.size(), [&] { return table.Insert(keys, values); });
          },
          nb::arg("keys"), nb::arg("values").none())
      .def(
          "insert",
          [](Table& table, const DeviceKeys64& keys, const DeviceWords* values) {
            return LoggedInterruptibly(keys.size(), [&] { return table.Insert(keys, values); });
          },
          nb::arg("keys"), nb::arg("values").none())
      .def("retrieve",
           [](const Table& table, const DeviceWords& queries) {
             return LoggedInterruptibly(queries.size(), [&] {
               // Allocating the C++ object needs no GIL. nanobind wraps it for Python after the
               // lambda has returned, when the GIL is held again.
               return std::make_unique<DeviceWords>(table.Retrieve(queries));
             });
           })
      .def("retrieve",
           [](const Table& table, const DeviceKeys64& queries) {
             return LoggedInterruptibly(queries.size(), [&] {
               return std::make_unique<DeviceWords>(table.Retrieve(queries));
             });
           })
      .def("values",
           [](const Table& table) {
             return Logged([&] { return std::make_unique<DeviceWords>(table.Values()); });
           })
      .def("keys",
           [](const Table& table) -> nb::object {
             // The two widths have different Python classes, so the result is a general object. In
             // both branches the cast stands outside Logged, because it makes a Python object and
             // needs the GIL.
             if (table.key_bits() == 64) {
               auto keys = Logged([&] { return std::make_unique<DeviceKeys64>(table.Keys64()); });
               return nb::cast(std::move(keys));
             }
             auto keys = Logged([&] { return std::make_unique<DeviceWords>(table.Keys()); });
             return nb::cast(std::move(keys));
           })
      .def("key_count", [](const Table& table) { return Logged([&] { return table.KeyCount(); }); })
      .def(
          "aggregate",
          [](const Table& table, const DeviceWords& keys, const AggregateValues& values,
             ORZAHashValueType value_type, const std::string& which) {
            return AggregateTable(table, keys, values, value_type, which);
          },
          nb::arg("keys"), nb::arg("values"), nb::arg("value_type"), nb::arg("which"))
      .def(
          "aggregate",
          [](const Table& table, const DeviceKeys64& keys, const AggregateValues& values,
             ORZAHashValueType value_type, const std::string& which) {
            return AggregateTable(table, keys, values, value_type, which);
          },
          nb::arg("keys"), nb::arg("values"), nb::arg("value_type"), nb::arg("which"),
          "Per-group count, sum, min, max and float64 sum (the letters of `which`: c, s, m, M, "
          "f) of the rows' values (int64, uint64 or float64, as `value_type` says) over the "
          "last build, in dense-index order: a tuple of five uint64 arrays (None where not "
          "asked for), whose bits are of the value type for sums, minima and maxima and "
          "float64 for float sums.");
}
