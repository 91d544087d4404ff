"""Laws in wavelength in mirvo.Model (the forms of observation files, the
parameters they add, their values and derivatives against formulas), and
smearing in mirvo.simulate and mirvo.fit."""

import numpy as np
import pytest

import mirvo

MAS = np.pi / (180 * 3600 * 1000)


def pair(ratio):
    return mirvo.Model([{"kind": "binary", "ratio": ratio, "separation": 8.0, "pa": 30.0}])


def pair_formula(u, v, wavelength, ratio):
    x, y = 8.0 * np.sin(np.radians(30.0)), 8.0 * np.cos(np.radians(30.0))
    return (1 + ratio * np.exp(-2j * np.pi * (u * x + v * y) * MAS / wavelength)) / (1 + ratio)


def test_power_law_ratio_follows_its_formula_with_its_parameters():
    model = pair({"value": 0.4, "index": -2.0, "ref_wavelength": 1.65})
    assert model.parameters[-1] == "source[1].ratio.index"
    assert model.values()[-1] == -2.0
    wavelength = np.array([1.5e-6, 1.65e-6, 2.2e-6])
    got = model.visibility(60.0, 20.0, wavelength)
    want = pair_formula(60.0, 20.0, wavelength, 0.4 * (wavelength / 1.65e-6) ** -2.0)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    # The derivative with respect to the index against central differences.
    d = model.derivatives(60.0, 20.0, wavelength)["source[1].ratio.index"]
    step = 1e-6
    values = model.values()
    up, down = values.copy(), values.copy()
    up[-1] += step
    down[-1] -= step
    numeric = (model.with_values(up).visibility(60.0, 20.0, wavelength)
               - model.with_values(down).visibility(60.0, 20.0, wavelength)) / (2 * step)
    np.testing.assert_allclose(d, numeric, rtol=0, atol=1e-7)


def test_laws_survive_the_file_form_and_with_values():
    model = mirvo.Model([
        {"kind": "point", "flux": {"value": 1.0, "temperature": 5800.0, "ref_wavelength": 2.2}},
        {"kind": "disk", "x": 3.0, "flux": {"value": 0.2, "line": {
            "wavelength": 2.1661, "fwhm": 0.002, "amplitude": 0.5}},
         "diameter": {"value": 1.0, "index": 1.0}},
    ])
    assert "source[2].flux.line.fwhm" in model.parameters
    assert "source[1].flux.temperature" in model.parameters
    again = mirvo.Model.__new__(mirvo.Model)
    again._components = mirvo.Model._checked(model.to_toml(), "again", False)
    assert again.components == model.components
    changed = model.with_values(model.values() * 1.01)
    assert changed.components[1]["flux"]["line"]["fwhm"] == pytest.approx(0.00202)
    assert model.components[1]["flux"]["line"]["fwhm"] == 0.002


def test_size_law_refused_for_a_temperature():
    with pytest.raises(mirvo.Error, match="is a size: it takes an index"):
        mirvo.Model([{"kind": "disk", "diameter": {"value": 1.0, "temperature": 3000}}])


@pytest.fixture(scope="module")
def smeared(tmp_path_factory):
    from conftest import EXAMPLES
    path = tmp_path_factory.mktemp("smearing") / "wide.fits"
    observation = {
        "array": {"file": str(EXAMPLES / "array6.adf"), "name": "DEMO6",
                  "center": [1899652.403, -5121687.306, -3286149.742]},
        "target": {"name": "WIDE", "ra": 210.75, "dec": -41.5},
        "observation": {"night": "2025-04-10", "hour_angles": [-2.5, -1.0, 0.0, 1.5]},
        "spectrum": {"ref_wavelength": 1.5, "step": 0.047, "channels": 6, "smearing": "band"},
        "instrument": {"name": "NONE"},
        "source": [{"kind": "binary", "ratio": 0.4, "separation": 20.0, "pa": 70.0}],
    }
    mirvo.simulate(observation, path)
    return path


def test_fit_with_smearing_recovers_what_the_band_smeared(smeared):
    start = mirvo.Model([{"kind": "binary", "ratio": 0.45, "separation": 19.9, "pa": 70.5}])
    free = ["source[1].ratio", "source[1].separation", "source[1].pa"]
    with_band = mirvo.fit(smeared, start, free=free, smearing="band")
    assert with_band.report["smearing"] == "band"
    assert with_band["source[1].ratio"][0] == pytest.approx(0.4, abs=1e-6)
    assert with_band["source[1].separation"][0] == pytest.approx(20.0, abs=1e-5)
    without = mirvo.fit(smeared, start, free=free)
    assert without.report["smearing"] == "none"
    assert without.chi2 > 100 * with_band.chi2
    with pytest.raises(mirvo.Error, match='smearing is "time"'):
        mirvo.fit(smeared, start, free=free, smearing="time")
