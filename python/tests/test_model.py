"""Model: visibilities against independent formulas, derivatives against
finite differences, broadcasting, and refusals."""

import math

import numpy as np
import pytest
from scipy import integrate, special

import mirvo

MAS = math.pi / (180 * 3600 * 1000)  # radians
WAVELENGTH = 2.2e-6


def frequency(u, v, wavelength=WAVELENGTH):
    """Spatial frequency in cycles per milliarcsecond."""
    return np.asarray(u) / wavelength * MAS, np.asarray(v) / wavelength * MAS


def limb_darkened(rho, diameter, a, b):
    """Quadratic-law disk by numerical Hankel transform of its intensity."""
    def intensity(r):
        mu = math.sqrt(max(0.0, 1 - (2 * r / diameter) ** 2))
        return 1 - a * (1 - mu) - b * (1 - mu) ** 2
    norm = integrate.quad(lambda r: intensity(r) * r, 0, diameter / 2)[0]
    return np.array([integrate.quad(lambda r: intensity(r) * special.j0(2 * math.pi * r * p) * r,
                                    0, diameter / 2, limit=200)[0] / norm for p in rho])


def reference(kind, c, u, v):
    fu, fv = frequency(u, v)
    rho = np.hypot(fu, fv)
    shift = np.exp(-2j * math.pi * (fu * c.get("x", 0) + fv * c.get("y", 0)))
    if kind == "point":
        return shift
    if kind == "disk":
        x = math.pi * c["diameter"] * rho
        return shift * 2 * special.j1(x) / x
    if kind == "gaussian":
        return shift * np.exp(-(math.pi * c["fwhm"] * rho) ** 2 / (4 * math.log(2)))
    if kind == "ring":
        return shift * special.j0(math.pi * c["diameter"] * rho)
    if kind == "binary":
        pa = math.radians(c["pa"])
        phi = 2 * math.pi * c["separation"] * (fu * math.sin(pa) + fv * math.cos(pa))
        return shift * (1 + c["ratio"] * np.exp(-1j * phi)) / (1 + c["ratio"])
    if kind == "limb_darkened_disk":
        return shift * limb_darkened(rho, c["diameter"], c["linear"], c["quadratic"])
    raise AssertionError(kind)


CASES = [
    {"kind": "point", "x": 1.5, "y": -0.7},
    {"kind": "disk", "diameter": 2.1},
    {"kind": "disk", "diameter": 0.8, "x": -0.4, "y": 2.0},
    {"kind": "gaussian", "fwhm": 1.3},
    {"kind": "ring", "diameter": 1.7},
    {"kind": "binary", "ratio": 0.4, "separation": 3.0, "pa": 35.0},
    {"kind": "limb_darkened_disk", "diameter": 2.4, "linear": 0.3, "quadratic": 0.2},
]
U = np.array([10.0, 47.0, -80.0, 120.0])
V = np.array([5.0, -33.0, 61.0, 20.0])


@pytest.mark.parametrize("component", CASES, ids=[c["kind"] for c in CASES])
def test_visibility_matches_independent_formula(component):
    got = mirvo.Model([component]).visibility(U, V, WAVELENGTH)
    np.testing.assert_allclose(got, reference(component["kind"], component, U, V),
                               rtol=0, atol=2e-7)


def test_sum_is_normalised_by_total_flux():
    model = mirvo.Model([{"kind": "point", "flux": 1.0},
                         {"kind": "disk", "flux": 3.0, "diameter": 2.0, "x": 1.0}])
    want = (reference("point", {}, U, V)
            + 3 * reference("disk", {"diameter": 2.0, "x": 1.0}, U, V)) / 4
    np.testing.assert_allclose(model.visibility(U, V, WAVELENGTH), want, atol=2e-7)
    assert model.visibility(0.0, 0.0, WAVELENGTH) == pytest.approx(1.0)


def test_arrays_broadcast():
    model = mirvo.Model({"kind": "disk", "diameter": 1.0})
    u = np.linspace(10, 100, 3)[:, None]
    wavelength = np.array([1.6e-6, 2.2e-6])
    got = model.visibility(u, 0.0, wavelength)
    assert got.shape == (3, 2)
    assert got[1, 0] == model.visibility(u[1, 0], 0.0, 1.6e-6)
    assert model.visibility(50.0, 0.0, 2.2e-6).shape == ()


DERIVATIVE_CASES = [
    [{"kind": "point", "x": 0.6, "y": -1.1}],
    [{"kind": "elliptical_gaussian", "major_fwhm": 2.0, "minor_fwhm": 1.1, "pa": 30.0,
      "x": 0.3}],
    [{"kind": "annulus", "outer_diameter": 2.5, "inner_diameter": 1.0}],
    [{"kind": "exponential_disk", "size": 1.2}],
    [{"kind": "k0_profile", "size": 0.9}],
    [{"kind": "exponential_visibility", "size": 1.4}],
    [{"kind": "elliptical_disk", "major_diameter": 2.2, "minor_diameter": 1.5, "pa": -20.0}],
    [{"kind": "limb_darkened_disk", "diameter": 2.0, "linear": 0.4, "quadratic": 0.1,
      "y": 0.5}],
    [{"kind": "binary", "ratio": 0.5, "separation": 2.5, "pa": 60.0, "x": -0.2}],
    # Two components: every flux also changes the normalisation.
    [{"kind": "disk", "diameter": 1.8, "flux": 2.0},
     {"kind": "gaussian", "fwhm": 3.0, "flux": 0.5, "x": 2.0, "y": 1.0}],
]


@pytest.mark.parametrize("components", DERIVATIVE_CASES,
                         ids=["+".join(c["kind"] for c in case) for case in DERIVATIVE_CASES])
def test_derivatives_match_finite_differences(components):
    model = mirvo.Model(components)
    got = model.derivatives(U, V, WAVELENGTH)
    assert got.names == model.parameters
    assert got.values.shape == (len(U), len(model.parameters))
    values = model.values()
    for k, name in enumerate(model.parameters):
        h = 1e-6 * max(1.0, abs(values[k]))
        up, down = values.copy(), values.copy()
        up[k] += h
        down[k] -= h
        numeric = (model.with_values(up).visibility(U, V, WAVELENGTH)
                   - model.with_values(down).visibility(U, V, WAVELENGTH)) / (2 * h)
        np.testing.assert_allclose(got[name], numeric, rtol=0, atol=2e-6, err_msg=name)


def test_from_toml_reads_the_source_sections(examples):
    model = mirvo.Model.from_toml(examples / "ldstar6.toml")
    assert model == mirvo.Model([{"kind": "limb_darkened_disk", "flux": 1.0, "diameter": 1.2,
                                  "linear": 0.25, "quadratic": 0.15}])
    assert mirvo.Model.from_toml(examples / "binary4.toml").components[0]["kind"] == "binary"


def test_from_toml_takes_the_values_of_a_fit_model_file(tmp_path):
    path = tmp_path / "fit.toml"
    path.write_text('[[source]]\nkind = "disk"\n'
                    'diameter = { value = 2.5, free = true, min = 0.5, max = 9 }\n'
                    "flux = { value = 0.8 }\n"
                    '[[source]]\nkind = "point"\nx = { value = "3 mas", free = true }\n')
    model = mirvo.Model.from_toml(path)
    assert model.components[0]["diameter"] == 2.5 and model.components[0]["flux"] == 0.8
    assert model.components[1]["x"] == 3.0
    path.write_text('[[source]]\nkind = "disk"\ndiameter = { grid = [0.5, 2, 4] }\n')
    with pytest.raises(mirvo.Error) as caught:
        mirvo.Model.from_toml(path)
    assert str(caught.value) == (f"{path}:3: key 'source[1].diameter' is a grid of starts for "
                                 "mirvo fit, not a value: give { value = ... }, or take the "
                                 "fitted model that mirvo fit -o writes")


@pytest.mark.parametrize("components, message", [
    ([{"kind": "star"}], "names no component kind: 'star'"),
    ([{"kind": "disk"}], "missing key 'source[1].diameter' (a disk needs it)"),
    ([{"kind": "disk", "diameter": 1, "colour": "red"}], "unknown key 'source[1].colour'"),
    ([{"kind": "disk", "diameter": -1}], "key 'source[1].diameter' must not be negative"),
    ([{"kind": "point", "flux": 0.0}], "total flux"),
    ([], "at least one component"),
])
def test_refusals_name_the_fault(components, message):
    with pytest.raises(mirvo.Error) as caught:
        mirvo.Model(components).visibility(1.0, 0.0, 2e-6)
    assert message in str(caught.value)
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("wavelength, shown", [
    (1.6, "1.6 m (1.6e+06 um)"),                  # micrometres
    (1600.0, "1600 m (1.6e+09 um)"),              # nanometres
    ([2e-6, 2e-4], "0.0002 m (200 um)"),          # one of several
    (np.nan, "nan m (nan um)"),
    # The last of many, in the last of the parts the points are shared in.
    (np.r_[np.full(200_000, 2e-6), 1.6], "1.6 m (1.6e+06 um)"),
])
def test_wavelengths_outside_what_the_program_simulates_are_refused(wavelength, shown):
    disk = mirvo.Model([{"kind": "disk", "diameter": 1.0}])
    for call in (disk.visibility, disk.derivatives):
        with pytest.raises(mirvo.Error) as caught:
            call(100.0, 0.0, wavelength)
        assert str(caught.value) == (f"wavelength is {shown}, outside 0.3 to 30 um; wavelengths "
                                     "are in metres here (1.6e-06 for 1.6 um)")
    for edge in (0.3e-6, 30e-6):
        assert np.isfinite(disk.visibility(100.0, 0.0, edge))


def test_image_components_are_part_of_the_model(examples):
    # The image sections are read as images (test_image.py checks them).
    model = mirvo.Model.from_toml(examples / "spotted6.toml")
    assert [type(c) for c in model._components] == [mirvo.Image, dict]
    assert model.parameters == ("source[2].x", "source[2].y", "source[2].flux")


def test_unreadable_file_is_an_error(tmp_path):
    with pytest.raises(mirvo.Error, match="missing.toml"):
        mirvo.Model.from_toml(tmp_path / "missing.toml")
    (tmp_path / "empty.toml").write_text("[target]\nname = \"X\"\n")
    with pytest.raises(mirvo.Error, match=r"no \[\[source\]\] section"):
        mirvo.Model.from_toml(tmp_path / "empty.toml")


def test_evaluation_lets_other_threads_run():
    """While the C++ loop runs, the interpreter is free: this thread keeps
    taking time stamps all through the call. Holding the interpreter's lock,
    the loop would leave a gap as long as itself."""
    import threading
    import time
    u = np.linspace(1.0, 130.0, 3_000_000)
    model = mirvo.Model({"kind": "limb_darkened_disk", "diameter": 2.0, "linear": 0.3,
                         "quadratic": 0.1})
    span = []

    def work():
        start = time.perf_counter()
        model.visibility(u, 0.0, 2.2e-6)
        span.extend([start, time.perf_counter()])

    worker = threading.Thread(target=work)
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    start, end = span
    inside = np.array([t for t in stamps if start < t < end])
    assert np.max(np.diff(inside)) < 0.25 * (end - start)


def test_a_forked_process_shares_its_points_on_workers_of_its_own():
    """The workers kept between calls are not in a child forked after a
    call used them: the child's calls take workers of their own, finish,
    and give the parent's values."""
    import os
    import time
    rng = np.random.default_rng(8)
    u, v = rng.uniform(-130, 130, 200_000), rng.uniform(-130, 130, 200_000)
    model = mirvo.Model([{"kind": "disk", "diameter": 1.2},
                         {"kind": "gaussian", "fwhm": 0.5, "x": 4.0, "flux": 0.3}])
    expected = model.visibility(u, v, 2.2e-6, threads=4)
    child = os.fork()
    if child == 0:
        code = 1
        try:
            if all(model.visibility(u, v, 2.2e-6, threads=4).tobytes() == expected.tobytes()
                   for _ in range(3)):
                code = 0
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(child, 9)
            os.waitpid(child, 0)
            pytest.fail("the forked process's evaluation did not finish")
        time.sleep(0.01)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


def test_values_do_not_depend_on_the_threads_or_on_derivatives():
    """visibility() takes the value-only path, shared among threads; its
    values are the derivative path's, bit for bit, on any thread count."""
    rng = np.random.default_rng(4)
    u, v = rng.uniform(-130, 130, 100_003), rng.uniform(-130, 130, 100_003)
    wavelength = rng.uniform(1.5e-6, 2.4e-6, 100_003)
    model = mirvo.Model([
        {"kind": "limb_darkened_disk", "diameter": 2.0, "linear": 0.3, "quadratic": 0.1},
        {"kind": "elliptical_gaussian", "x": 3.0, "y": -1.0, "flux": 0.4, "major_fwhm": 2.0,
         "minor_fwhm": 1.0, "pa": 30.0},
        {"kind": "binary", "ratio": 0.4, "separation": 6.5, "pa": 70.0, "flux": 0.5},
    ])
    _, expected, _ = model._evaluate(u, v, wavelength, True)
    for threads in (None, 1, 3, 8):
        got = model.visibility(u, v, wavelength, threads=threads)
        assert got.tobytes() == expected.tobytes(), threads
    for bad in (0, -2, 1.5, True):
        with pytest.raises(mirvo.Error, match="threads must be"):
            model.visibility(u, v, wavelength, threads=bad)
