"""The compiled module: the sizes and limits the package reads from it, and its type stubs."""

import ast
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import orza_hash
from orza_hash import _core, _sizing

# (entries, space usage, main-table slots): the product rounded to single precision, its
# ceiling, one more slot when that is even.
SLOT_CASES = [
    (0, 1.25, 0),
    (10, 1.1, 11),  # 11.0000002 in double precision, 11 in single
    (8, 1.25, 11),  # 10 is even
    (3, 1.03, 5),  # ceil(3.09) is 4, even
    (1_000_000, 1.25, 1_250_001),
    (4_000_000_000, 1.25, 5_000_000_001),  # beyond 32 bits: reported, then refused
]


@pytest.mark.parametrize(("entries", "space_usage", "slots"), SLOT_CASES)
def test_slot_counts_are_the_librarys(entries, space_usage, slots):
    assert _sizing.slot_count(entries, space_usage) == slots
    fits = slots + _core.STASH_SLOT_COUNT <= 2**32 - 1
    assert _core.fits_slot_count(_core.main_slot_count(entries, space_usage)) == fits


@pytest.mark.parametrize(
    ("entries", "space_usage"),
    [(4_000_000_000, 1.25), (3_500_000_000, 1.25), (1_000, 4.3e6)],
)
def test_the_package_refuses_the_sizes_the_library_refuses(entries, space_usage):
    with pytest.raises(ValueError, match="need more slots than a table can have"):
        _sizing.entry_count_for(entries, space_usage)
    # The library itself refuses them before allocating anything.
    with pytest.raises(RuntimeError, match="could be made$"):
        _core.Table(_core.Kind.BASIC, entries, space_usage)


def test_the_least_space_usage_is_the_librarys():
    least = _core.MIN_SPACE_USAGE
    below = float(np.nextafter(np.float32(least), np.float32(0)))
    with pytest.raises(ValueError, match=f"at least {np.float32(least)!s} slots per entry"):
        orza_hash.HashTable([1, 2, 3], space_usage=below)
    assert orza_hash.HashTable([1, 2, 3], space_usage=least).lookup([2]).tolist() == [1]


class RefusingTable:
    """A table whose builds all fail, as one that runs out of attempts."""

    def insert(self, keys, values):
        return False


@pytest.mark.parametrize(
    ("refused", "build", "message"),
    [
        # Keys of a range too wide to be coded without a table, too few to repeat.
        ("COMPACTING", lambda: orza_hash.factorize([5, 2**20, 5]), "within its 9 attempts"),
        ("COMPACTING", lambda: orza_hash.HashTable([5, 3, 5]), "within 9 attempts"),
        ("BASIC", lambda: orza_hash.HashTable([5, 3]), "within its 9 attempts"),
        ("COMPACTING", lambda: orza_hash.factorize([5, -(2**40), 5]), "within its 9 attempts"),
        ("BASIC", lambda: orza_hash.HashTable([5, 2**40]), "within its 9 attempts"),
        (
            "COMPACTING",
            lambda: orza_hash.HashTable(np.array([2**63, 5, 2**63], np.uint64)),
            "within 9 attempts",
        ),
    ],
)
def test_failed_builds_name_the_librarys_attempts(monkeypatch, refused, build, message):
    library_table = _core.Table

    def table(kind, entry_count, space_usage, **width):
        if kind == getattr(_core.Kind, refused):
            return RefusingTable()
        return library_table(kind, entry_count, space_usage, **width)

    monkeypatch.setattr(_core, "Table", table)
    assert f"{_core.MAX_BUILD_ATTEMPTS} attempts" in message
    with pytest.raises(orza_hash.BuildError, match=message):
        build()


def stub_names(stub: pathlib.Path) -> set:
    names = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return names


def test_stubs_lie_beside_the_module_and_describe_it():
    package = pathlib.Path(_core.__file__).parent
    assert (package / "py.typed").is_file()
    public = {name for name in dir(_core) if not name.startswith("_")}
    assert stub_names(package / "_core.pyi") == public


def test_type_checkers_read_the_stubs(tmp_path):
    pytest.importorskip("mypy")
    use = tmp_path / "use_core.py"
    use.write_text(
        "from orza_hash import _core\n"
        "slots: float = _core.main_slot_count(10, 1.1)\n"
        "fits: bool = _core.fits_slot_count(slots)\n"
        "wrong = _core.main_slot_count('ten', 1.1)\n"
    )
    command = [sys.executable, "-m", "mypy", str(use), "--follow-imports=silent"]
    command += ["--no-error-summary", "--cache-dir", str(tmp_path / "cache")]
    checked = subprocess.run(command, capture_output=True, text=True, timeout=300)
    # The one misuse is found, and nothing else: the stubs type the module.
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "use_core.py:4:" in errors[0], checked.stdout + checked.stderr
    assert '"main_slot_count" has incompatible type "str"' in errors[0]


@pytest.mark.parametrize("count", [0, 3, 40_000])
@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.uint32, np.intp, bool])
def test_output_arrays_have_the_dtype_and_length_asked_for(count, dtype):
    array = _core.empty(count, np.dtype(dtype).kind, np.dtype(dtype).itemsize)
    assert array.dtype == dtype and array.shape == (count,)
    array[:] = 1
    assert array.sum() == count


@pytest.mark.parametrize("kind, itemsize", [("f", 8), ("i", 3), ("i", 16), ("u", 0)])
def test_output_arrays_of_other_dtypes_are_refused(kind, itemsize):
    with pytest.raises(ValueError, match="orza_hash: "):
        _core.empty(4, kind, itemsize)


def test_an_output_array_beyond_the_address_space_is_refused():
    with pytest.raises(MemoryError, match="do not fit the address space"):
        _core.empty(2**62, "i", 8)


# Words that exercise each digit of the radix sort: one digit only, a digit every word shares
# (skipped), the whole 32 bits, and sizes on one thread and on several.
WORD_CASES = {
    "empty": lambda rng: np.empty(0, dtype=np.uint32),
    "all equal": lambda rng: np.full(5000, 7, dtype=np.uint32),
    "low bits": lambda rng: rng.integers(0, 2**11, 300_000).astype(np.uint32),
    "high bits only": lambda rng: (rng.integers(0, 8, 300_000) << 29).astype(np.uint32),
    "every bit": lambda rng: rng.integers(0, 2**32, 300_001, dtype=np.uint64).astype(np.uint32),
}


@pytest.mark.parametrize("case", list(WORD_CASES))
def test_stable_order_of_words_is_numpys_stable_argsort(rng, case):
    words = WORD_CASES[case](rng)
    order = np.empty(words.size, dtype=np.int64)
    ordered = np.empty(words.size, dtype=np.uint32)
    _core.stable_order_u32(words, order, ordered)
    np.testing.assert_array_equal(order, np.argsort(words, kind="stable"))
    np.testing.assert_array_equal(ordered, np.sort(words))


def test_gather_columns_fills_and_refuses_rows_outside():
    rows = np.array([2, -1, 0], dtype=np.int64)
    ints, floats = np.array([5, 6, 7], dtype=np.int16), np.array([0.5, 1.5, 2.5])
    as_floats, same = np.empty(3), np.empty(3)
    nan_bits = int(np.float64(np.nan).view(np.uint64))
    _core.gather_columns(rows, [(ints, as_floats, True, 0), (floats, same, True, nan_bits)])
    np.testing.assert_array_equal(as_floats, [7.0, np.nan, 5.0])
    np.testing.assert_array_equal(same, [2.5, np.nan, 0.5])
    for bad_rows, fill in [(np.array([0, 3]), True), (np.array([0, -2]), True), (rows, False)]:
        with pytest.raises(IndexError, match="outside its column"):
            _core.gather_columns(bad_rows, [(floats, np.empty(bad_rows.size), fill, 0)])
    with pytest.raises(TypeError, match="dtype"):
        _core.gather_columns(rows, [(floats, np.empty(3, dtype=np.float32), False, 0)])
    with pytest.raises(ValueError, match="as long as the rows"):
        _core.gather_columns(rows, [(floats, np.empty(2), False, 0)])
