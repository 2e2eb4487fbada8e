"""Factorize a column, then join two tables on a key with a MultiTable.

    pip install ".[pandas]"      # at the root of the repository: the package and pandas
    python examples/python/factorize_and_join.py

An online shop has a million orders, each by one of 50,000 customers, and payments for those
orders: most orders paid once, some in instalments, some not yet. We encode the customer
column as dense codes (pandas.factorize, on a hash table), count the orders per customer with
them, and join the orders to their payments (pandas.merge on order ids, on a MultiTable).
"""

import numpy as np
import orza_hash
import pandas as pd

rng = np.random.default_rng(7)
order_count = 1_000_000

orders = pd.DataFrame(
    {
        "order_id": rng.permutation(
            np.arange(10_000_000, 10_000_000 + order_count, dtype=np.uint32)
        ),
        "customer_id": rng.choice(
            rng.integers(0, 2**32 - 1, size=50_000, dtype=np.uint32), size=order_count
        ),
    }
)
# 1.2 payments per order on average: 90% of orders have one or more, some have several.
paid = orders["order_id"].to_numpy()[rng.random(order_count) < 0.9]
payments = pd.DataFrame(
    {
        "order_id": np.concatenate([paid, paid[rng.random(paid.size) < 0.33]]),
    }
)
payments["amount"] = rng.integers(1, 500, size=len(payments)).astype(np.uint32)

# 1. Factorize the customer column: codes 0..U-1, uniques[codes] is the column again.
codes, customers = orza_hash.factorize(orders["customer_id"].to_numpy())
orders["customer_code"] = codes
orders_per_customer = np.bincount(codes, minlength=len(customers))
busiest = int(np.argmax(orders_per_customer))
print(
    f"{len(customers):,} distinct customers; customer {customers[busiest]} placed "
    f"{orders_per_customer[busiest]} orders"
)
assert (customers[codes] == orders["customer_id"].to_numpy()).all()

# 2. Join orders to their payments: index the payments by order id (the rows of each order id),
#    then pair every order with each of its payment rows, as an inner merge does.
by_order = orza_hash.MultiTable(payments["order_id"].to_numpy())
order_rows, payment_rows = by_order.join(orders["order_id"].to_numpy())
joined = pd.DataFrame(
    {
        "order_id": orders["order_id"].to_numpy()[order_rows],
        "customer_code": codes[order_rows],
        "amount": payments["amount"].to_numpy()[payment_rows],
    }
)
paid_per_customer = joined.groupby("customer_code")["amount"].sum()
print(
    f"{len(joined):,} (order, payment) pairs; paid in all: {int(joined['amount'].sum()):,}"
)
print(f"customer {customers[busiest]} paid {int(paid_per_customer.get(busiest, 0)):,}")

# The same join through pandas gives the same pairs.
merged = orders.merge(payments, on="order_id")
assert len(merged) == len(joined)
assert int(merged["amount"].sum()) == int(joined["amount"].sum())
first, count = by_order.lookup(orders["order_id"].to_numpy()[:3])
print("payments of the first three orders:", count.tolist())
