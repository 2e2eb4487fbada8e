#!/usr/bin/env python3
"""The README's joins and group-bys, on pandas frames and on Dask DataFrames, each checked
against pandas' own answer.

    pip install ".[dask]"        # at the root of the repository: the package, pandas and Dask
    python examples/python/merge_and_groupby.py
"""

import dask
import dask.dataframe as dd
import pandas as pd

import orza_hash
import orza_hash.dask

orders = pd.DataFrame({"customer": [3, 1, 3, 7], "amount": [10.0, 5.0, 2.5, 1.0]})
customers = pd.DataFrame({"customer": [1, 3, 4], "city": ["Oslo", "Lima", "Pune"]})
agg = {"amount": ["sum", "mean", "size"]}

joined = orza_hash.merge(orders, customers, on="customer", how="left")
pd.testing.assert_frame_equal(joined, pd.merge(orders, customers, on="customer", how="left"))
totals = orza_hash.groupby_agg(orders, "customer", agg)
pd.testing.assert_frame_equal(totals, orders.groupby("customer").agg(agg))

with dask.config.set(scheduler="synchronous"):
    lazy_orders = dd.from_pandas(orders, npartitions=2)
    lazy_customers = dd.from_pandas(customers, npartitions=1)
    lazy_joined = orza_hash.dask.merge(lazy_orders, lazy_customers, on="customer").compute()
    expected = dd.merge(lazy_orders, lazy_customers, on="customer").compute()
    pd.testing.assert_frame_equal(
        lazy_joined.sort_values("amount").reset_index(drop=True),
        expected.sort_values("amount").reset_index(drop=True),
    )
    codes, uniques = orza_hash.dask.factorize(lazy_orders["customer"])
    expected_codes, expected_uniques = pd.factorize(orders["customer"])
    assert list(uniques) == list(expected_uniques)
    assert codes.compute().tolist() == expected_codes.tolist()
    lazy_totals = orza_hash.dask.groupby_agg(lazy_orders, "customer", agg).compute()
    pd.testing.assert_frame_equal(lazy_totals, orders.groupby("customer").agg(agg))

print(joined)
print(totals)
