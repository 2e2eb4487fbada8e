"""The fixture every orza_hash test draws its data from."""

import numpy as np
import pytest


@pytest.fixture
def rng():
    # A fixed seed: every run draws the same data.
    return np.random.default_rng(20240611)
