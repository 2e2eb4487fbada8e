"""The examples in the docstrings of the public merge and group-by functions run as written."""

import doctest
import importlib

import pytest

MODULES = ["orza_hash.merge", "orza_hash._join", "orza_hash.groupby", "orza_hash._grouping"]


@pytest.mark.parametrize("name", MODULES)
def test_examples(name):
    pytest.importorskip("pandas")
    module = importlib.import_module(name)
    flags = doctest.NORMALIZE_WHITESPACE | doctest.ELLIPSIS
    failed, attempted = doctest.testmod(module, optionflags=flags, verbose=False)
    assert attempted > 0, f"{name} has no examples"
    assert failed == 0
