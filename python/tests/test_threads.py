"""Lookups release the GIL: several Python threads may query one table at once."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
from keysets import distinct_keys

import orza_hash


def test_lookups_from_several_threads_give_the_answers_of_one(rng):
    keys = distinct_keys(rng, 300_000)
    hash_table = orza_hash.HashTable(keys)
    multi_table = orza_hash.MultiTable(np.concatenate([keys, keys]))
    batches = [keys[rng.permutation(keys.size)[:200_000]] for _ in range(6)]
    order = np.argsort(keys)

    def work(queries):
        return hash_table.lookup(queries, fill_value=-1), multi_table.lookup(queries)[1]

    with ThreadPoolExecutor(max_workers=4) as pool:
        answers = list(pool.map(work, batches))
    for queries, (positions, counts) in zip(batches, answers):
        np.testing.assert_array_equal(positions, order[np.searchsorted(keys[order], queries)])
        assert (counts == 2).all()
