"""A pytest plugin that runs pandas' own merge and group-by aggregation tests against orza_hash.

Calls made from pandas' test files under pandas/tests/reshape/merge/ and
pandas/tests/groupby/aggregate/ to ``pandas.merge``, ``DataFrame.merge``, ``DataFrame.join``, a
group-by's ``agg`` and its aggregation methods go to ``orza_hash.merge``, ``orza_hash.join``
and ``orza_hash.groupby``; calls made
from anywhere else (pandas itself, the tests' helpers) stay pandas'. Where orza_hash refuses
a call for what it does not take (key dtypes other than integers, groups given as Groupers
or functions, aggregations it does not compute), the call goes to pandas and the test is counted
apart. At the end the plugin prints, per kind of test (every intercepted call answered by
orza_hash; some answered, some passed on; all passed on; none intercepted), how many passed and
failed, and writes the failing ones to ``pandas-suite-failures.txt`` (or the counts and the
failures as JSON to the file ``ORZA_PANDAS_SUITE_REPORT`` names).

Run it, from the root of a built tree, against the pandas that the venv holds:

    PYTHONPATH=build/python:python/tests build/python-venv/bin/python -m pytest \\
        -p pandas_suite_plugin -p no:cacheprovider -q \\
        --pyargs pandas.tests.reshape.merge pandas.tests.groupby.aggregate
"""

from __future__ import annotations

import collections
import json
import os
import sys
import warnings

import pandas as pd
import pytest
from pandas.core.groupby.generic import DataFrameGroupBy, SeriesGroupBy

import orza_hash

_TEST_DIRS = (
    os.path.join("pandas", "tests", "reshape", "merge") + os.sep,
    os.path.join("pandas", "tests", "groupby", "aggregate") + os.sep,
)
_METHODS = ("sum", "mean", "min", "max", "count", "size", "nunique", "first", "last", "std",
            "var", "sem", "median", "prod", "any", "all")  # fmt: skip
_MERGE_ORDER = ("left", "right", "how", "on", "left_on", "right_on", "left_index",
                "right_index", "sort", "suffixes", "copy", "indicator", "validate")  # fmt: skip
_JOIN_ORDER = ("other", "on", "how", "lsuffix", "rsuffix", "sort", "validate")
_calls = collections.Counter()  # this test's calls: "ours" and "passed on"
_reasons = collections.Counter()  # why calls were passed on, over the whole run
_results = collections.defaultdict(collections.Counter)
_failures = []


def _from_test_file(depth=2):
    filename = sys._getframe(depth).f_code.co_filename
    return any(part in filename for part in _TEST_DIRS)


def _outside(error):
    """Whether orza_hash refused the call for what it does not take (not a refusal pandas
    makes too)."""
    text = str(error)
    return "orza_hash" in text and isinstance(error, (TypeError, ValueError, KeyError,
                                                      NotImplementedError)) and any(
        phrase in text
        for phrase in ("key column", "does not aggregate", "orza_hash computes", "spans",
                       "values above", "keys must be", "df must be a DataFrame")
    )  # fmt: skip


def _reason(error):
    text = str(error)
    for phrase, reason in (
        ("key column", "key dtype not an integer one"),
        ("does not aggregate", "value dtype not aggregated"),
        ("MultiIndex", "MultiIndex columns"),
        ("groups given as", "groups given as Groupers, functions or labels of a Series"),
        ("orza_hash computes", "aggregation or form not computed"),
        ("spans", "keys spanning more than 2**32 values"),
    ):
        if phrase in text:
            return reason
    return "other"


def _answer(ours, theirs):
    """ours(), or theirs() where orza_hash refuses what it does not take; the warnings either
    gives are given again at the test's line (pandas' tests check where a warning points)."""
    caught = []
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                result = ours()
                _calls["ours"] += 1
            except Exception as error:
                if not _outside(error):
                    _calls["ours"] += 1
                    raise
                _calls["passed on"] += 1
                _reasons[_reason(error)] += 1
                caught.clear()
                result = theirs()
    finally:  # the warnings of a call that raises too (pandas' tests check both)
        for warning in caught:
            warnings.warn(warning.message, warning.category, stacklevel=3)
    return result


# ---- merge ------------------------------------------------------------------------------------


def _merge_wrapper(original):
    def merge(*args, **kwargs):
        if not _from_test_file():
            return original(*args, **kwargs)
        options = dict(zip(_MERGE_ORDER, args))
        options.update(kwargs)
        options.pop("copy", None)
        return _answer(lambda: orza_hash.merge(**options), lambda: original(*args, **kwargs))

    return merge


def _frame_merge(original):
    def merge(self, *args, **kwargs):
        if not _from_test_file():
            return original(self, *args, **kwargs)
        options = dict(zip(_MERGE_ORDER[1:], args))
        options.update(kwargs)
        options.pop("copy", None)
        return _answer(
            lambda: orza_hash.merge(self, **options), lambda: original(self, *args, **kwargs)
        )

    return merge


def _frame_join(original):
    def join(self, *args, **kwargs):
        if not _from_test_file():
            return original(self, *args, **kwargs)
        options = dict(zip(_JOIN_ORDER, args))
        options.update(kwargs)
        return _answer(
            lambda: orza_hash.join(self, **options), lambda: original(self, *args, **kwargs)
        )

    return join


# ---- group-by ---------------------------------------------------------------------------------


def _ours_of(groupby):
    """orza_hash's GroupBy for the same object, groups and selection (orza_hash refuses the
    forms of groups it does not take: Groupers, functions, MultiIndex columns...)."""
    origin = getattr(groupby, "_orza_origin", None)
    if origin is not None:
        parent, selection = origin
        return _ours_of(parent)[selection]
    keys = groupby.keys
    options = dict(as_index=groupby.as_index, sort=groupby.sort, dropna=groupby.dropna,
                   observed=groupby.observed)  # fmt: skip
    if groupby.level is not None:
        ours = orza_hash.groupby(groupby.obj, keys, level=groupby.level, **options)
    else:
        ours = orza_hash.groupby(groupby.obj, keys, **options)
    selection = groupby._selection
    if selection is not None and isinstance(groupby.obj, pd.DataFrame):
        return ours[selection]
    return ours


def _getitem(original):
    def getitem(self, key):
        result = original(self, key)
        if _from_test_file():
            result._orza_origin = (self, key)
        return result

    return getitem


def _groupby_call(original, name):
    def call(self, *args, **kwargs):
        if not _from_test_file() or kwargs.get("engine") is not None:
            return original(self, *args, **kwargs)
        try:
            ours = _ours_of(self)
        except Exception as error:
            if not _outside(error):
                raise
            ours, reason = None, _reason(error)
        if ours is None:
            _calls["passed on"] += 1
            _reasons[reason] += 1
            caught = []
            try:
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    return original(self, *args, **kwargs)
            finally:
                for warning in caught:
                    warnings.warn(warning.message, warning.category, stacklevel=2)
        method = "agg" if name == "aggregate" else name
        return _answer(
            lambda: getattr(ours, method)(*args, **kwargs),
            lambda: original(self, *args, **kwargs),
        )

    return call


def pytest_configure(config):
    import pandas.core.reshape.merge as merge_module

    pd.merge = merge_module.merge = _merge_wrapper(merge_module.merge)
    pd.DataFrame.merge = _frame_merge(pd.DataFrame.merge)
    pd.DataFrame.join = _frame_join(pd.DataFrame.join)
    DataFrameGroupBy.__getitem__ = _getitem(DataFrameGroupBy.__getitem__)
    for cls in (DataFrameGroupBy, SeriesGroupBy):
        for name in ("agg", "aggregate", *_METHODS):
            setattr(cls, name, _groupby_call(getattr(cls, name), name))


# ---- counting ---------------------------------------------------------------------------------


def pytest_runtest_setup(item):
    _calls.clear()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" or (report.when == "setup" and report.outcome != "passed"):
        ours, passed_on = _calls["ours"], _calls["passed on"]
        if ours and not passed_on:
            kind = "answered by orza_hash"
        elif ours:
            kind = "partly answered"
        elif passed_on:
            kind = "passed on to pandas"
        else:
            kind = "no call intercepted"
        result = "skipped" if report.skipped else ("passed" if report.passed else "failed")
        _results[kind][result] += 1
        if result == "failed" and ours:
            _failures.append(f"{kind}: {item.nodeid}")


def pytest_terminal_summary(terminalreporter):
    write = terminalreporter.write_line
    write("orza_hash against pandas' own tests (calls from the test files swapped):")
    for kind in ("answered by orza_hash", "partly answered", "passed on to pandas",
                 "no call intercepted"):  # fmt: skip
        counts = _results.get(kind, {})
        write(f"  {kind}: {counts.get('passed', 0)} passed, {counts.get('failed', 0)} failed, "
              f"{counts.get('skipped', 0)} skipped")  # fmt: skip
    write("  calls passed on to pandas, by reason: " + ", ".join(
        f"{reason} {count}" for reason, count in _reasons.most_common()))  # fmt: skip
    report = os.environ.get("ORZA_PANDAS_SUITE_REPORT")
    if report:
        with open(report, "w") as out:
            json.dump({"counts": _results, "failures": _failures, "passed on": _reasons}, out,
                      indent=1)  # fmt: skip
    else:
        with open("pandas-suite-failures.txt", "w") as out:
            out.write("\n".join(_failures) + "\n")
