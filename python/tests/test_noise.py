"""mirvo.noise and mirvo.seed: the library's members by name, defaults,
reset, and refusals."""

import numpy as np
import pytest

import mirvo
from mirvo.noise import PARAMETERS

# Defaults as the observation file's documentation gives them.
DOCUMENTED_DEFAULTS = {
    "nbtel": 1, "teldiam": 1.0, "instrumentalvisibility": 1.0, "fringetrackerpresent": False,
    "fringetrackerlimit": 12.0, "fringetrackerinstrumentalvisibility": 1.0,
    "fringetrackermaxinttime": 30.0, "objectmag": 0.0, "adaptiveopticsmag": 0.0,
    "fringetrackermag": 0.0, "ron": 12.0, "detectorsaturation": 100000.0, "dit": 0.01,
    "totalobstime": 300.0, "nbpixinterf": 600, "nbpixphoto": 4,
    "fracfluxininterferometry": 0.9, "lambda": 2.2, "transmission": 1.0,
    "spectralresolution": 0.0, "seeing": 1.0, "nbofactuators": 1, "randomizeoutput": False,
    "instrumentalphasebias": 0.0, "instrumentalvisibilitybias": 0.0,
    # Worked out by the noise set-up, zero until then.
    "vinst": 0.0, "framerate": 0.0, "nbphotperpixelini": 0.0, "nbphotperpixelinp": 0.0,
    "v2_floor": 0.0,
}


def test_every_member_reads_its_default():
    assert set(PARAMETERS) == set(DOCUMENTED_DEFAULTS)
    for name, value in DOCUMENTED_DEFAULTS.items():
        got = getattr(mirvo.noise, name)
        assert type(got) is type(value), name
        assert got == pytest.approx(value, rel=1e-7), name


@pytest.mark.parametrize("name, value, back", [
    ("teldiam", 1.8, 1.8),
    ("teldiam", 1.0 / 3.0, 0.33333334),  # float32, shown by its shortest decimal
    ("nbpixinterf", 250, 250),
    ("randomizeoutput", True, True),
    ("lambda_", 1.65, 1.65),
])
def test_members_are_written_and_reset(name, value, back):
    setattr(mirvo.noise, name, value)
    assert getattr(mirvo.noise, name) == back
    mirvo.noise.reset()
    assert getattr(mirvo.noise, name) == DOCUMENTED_DEFAULTS[name.rstrip("_")]


@pytest.mark.parametrize("name, value, message", [
    ("nbpixinterf", 2.5, "32-bit integer"),
    ("nbpixinterf", 2**40, "32-bit integer"),
    ("teldiam", "big", "must be a number"),
    ("teldiam", float("nan"), "finite"),
    ("teldiam", 1e39, "float range"),
    ("randomizeoutput", "yes", "true or false"),
])
def test_bad_values_are_refused(name, value, message):
    before = getattr(mirvo.noise, name)
    with pytest.raises(mirvo.Error, match=message):
        setattr(mirvo.noise, name, value)
    assert getattr(mirvo.noise, name) == before


def test_derived_members_are_read_only_and_reset(examples, tmp_path):
    with pytest.raises(mirvo.Error, match="worked out by the noise set-up"):
        mirvo.noise.framerate = 10.0
    mirvo.noise.dit = 0.05
    mirvo.convert(np.array([[-66.9, 29.5, 0, 60776, 3600, 1, 2, 0.6, 0.05, 0.02],
                            [-54.5, -20.4, 0, 60776, 3600, 1, 3, 0.7, -0.1, 0.02],
                            [12.4, -49.9, 0, 60776, 3600, 2, 3, 0.5, 0.1, 0.02]], np.float32),
                  array={"file": str(examples / "array4.adf"), "name": "DEMO4",
                         "center": [1899652.403, -5121687.306, -3286149.742]},
                  target={"name": "T", "ra": 100.0, "dec": -20.0},
                  spectrum={"ref_wavelength": 2.2}, instrument={"name": "DEMO"},
                  out=tmp_path / "t.fits")
    # The set-up derived the frame rate from the integration time it used.
    assert mirvo.noise.framerate == pytest.approx(1.0 / mirvo.noise.dit, rel=1e-6)
    mirvo.noise.reset()
    assert mirvo.noise.framerate == 0.0 and mirvo.noise.dit == 0.01
    assert "framerate" in mirvo.noise.describe()


def test_unknown_names():
    with pytest.raises(AttributeError, match="telescope"):
        mirvo.noise.telescope = 2
    with pytest.raises(AttributeError):
        mirvo.noise.telescope
    assert "teldiam" in dir(mirvo.noise)


@pytest.mark.parametrize("seed", [-1, 2**32, 1.5])
def test_seed_range(seed):
    with pytest.raises(mirvo.Error, match="4294967295"):
        mirvo.seed(seed)
