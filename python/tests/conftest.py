import os
import pathlib

import pytest

EXAMPLES = pathlib.Path(os.environ.get("MIRVO_EXAMPLES",
                                       pathlib.Path(__file__).parents[2] / "examples"))


@pytest.fixture
def examples():
    return EXAMPLES


@pytest.fixture
def program():
    path = os.environ.get("MIRVO_PROGRAM")
    if not path:
        pytest.skip("MIRVO_PROGRAM names no mirvo program")
    return path


@pytest.fixture(autouse=True)
def fresh_noise():
    import mirvo
    mirvo.noise.reset()
    yield
    mirvo.noise.reset()
