"""mirvo.fit: the engine of `mirvo fit` from Python. A noisy simulation of
a known binary is fitted back; a Model with free names and a model file give
the same fit; refusals carry the core's messages."""

import json
import re
import subprocess

import numpy as np
import pytest

import mirvo

TRUTH = {"ratio": 0.4, "separation": 6.5, "pa": 70.0}


@pytest.fixture(scope="module")
def noisy(tmp_path_factory):
    from conftest import EXAMPLES
    path = tmp_path_factory.mktemp("fit") / "binary.fits"
    mirvo.simulate(EXAMPLES / "binary4.toml", path)
    return path


def start():
    return mirvo.Model([{"kind": "binary", "ratio": 0.3, "separation": 6.0, "pa": 60.0}])


FREE = ["source[1].ratio", "source[1].separation", "source[1].pa"]


def test_recovers_the_simulated_binary(noisy):
    result = mirvo.fit(noisy, start(), free=FREE)
    assert result.converged
    assert result.names == tuple(FREE)
    assert result.covariance.shape == (3, 3)
    assert 0.3 < result.reduced_chi2 < 3.0
    for name, key in zip(FREE, ("ratio", "separation", "pa")):
        value, error = result[name]
        assert abs(value - TRUTH[key]) < 5 * error + 1e-9, name
    best = result.model.components[0]
    assert best["separation"] == pytest.approx(result["source[1].separation"][0])
    assert result.points_per["v2"] == 180 and result.points_per["t3phi"] == 90


def test_model_file_and_model_give_the_same_fit(noisy, tmp_path, program):
    model_file = tmp_path / "model.toml"
    model_file.write_text(
        '[[source]]\nkind = "binary"\n'
        "ratio = { value = 0.3, free = true }\n"
        "separation = { value = 6.0, free = true }\n"
        "pa = { value = 60.0, free = true }\n")
    from_file = mirvo.fit(noisy, model_file)
    from_model = mirvo.fit(noisy, start(), free=FREE)
    np.testing.assert_array_equal(from_file.values, from_model.values)
    np.testing.assert_array_equal(from_file.errors, from_model.errors)
    # The program's fit of the same file and model.
    done = subprocess.run([program, "fit", str(noisy), "-m", str(model_file), "--json",
                           str(tmp_path / "fit.json")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    report = json.loads((tmp_path / "fit.json").read_text())
    program_values = {p["name"]: p["value"] for p in report["parameters"]}
    for name, value in zip(from_file.names, from_file.values):
        assert value == pytest.approx(program_values[name], rel=1e-9)
    assert from_file.chi2 == pytest.approx(report["chi2"], rel=1e-9)


def _json_like(value):
    """The report as its JSON file holds it: numbers that are not finite are null."""
    if isinstance(value, dict):
        return {k: _json_like(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_json_like(v) for v in value]
    if isinstance(value, float) and not np.isfinite(value):
        return None
    return value


def test_report_is_the_program_s_json_and_keeps_the_earlier_names(noisy, tmp_path, program):
    model_file = tmp_path / "model.toml"
    model_file.write_text('[[source]]\nkind = "binary"\nratio = { value = 0.3, free = true }\n'
                          "separation = { grid = [5.0, 8.0, 2] }\npa = 60.0\n")
    result = mirvo.fit(noisy, model_file, threads=1)
    done = subprocess.run([program, "fit", str(noisy), "-m", str(model_file), "--threads", "1",
                           "--json", str(tmp_path / "fit.json")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert _json_like(result.report) == json.loads((tmp_path / "fit.json").read_text())
    report = result.report
    assert result.points == result.points_used == report["points_used"] == 270
    assert result.points_per == report["points"] == {"v2": 180, "visamp": 0, "t3phi": 90,
                                                     "t3amp": 0}
    assert (result.target_id, result.target) == (report["target"]["id"],
                                                 report["target"]["name"])
    fixed = next(p for p in result.parameters if p["name"] == "source[1].pa")
    assert not fixed["free"] and np.isnan(fixed["error"]) and "error" not in report["parameters"][
        result.parameters.index(fixed)]


def test_bounds_and_observables(noisy):
    result = mirvo.fit(noisy, start(), free=FREE, bounds={"source[1].ratio": (0.1, 0.35)},
                       use=["v2"])
    assert result["source[1].ratio"][0] <= 0.35 + 1e-12
    assert result.points_per["t3phi"] == 0 and result.points_per["v2"] == 180


@pytest.mark.parametrize("kwargs, message", [
    ({"free": []}, "nothing to fit"),
    ({"free": ["source[2].x"]}, "no parameter 'source[2].x'"),
    ({"free": FREE, "use": ["phase"]}, "'phase' is not an observable"),
    # micrometres where metres are meant
    ({"free": FREE, "wavelength": (1.5, 1.6)},
     "no channel lies within the wavelength range 1.5 to 1.6 m (1.5e+06 to 1.6e+06 um); the "
     "data's channels run from"),
])
def test_refusals(noisy, kwargs, message):
    with pytest.raises(mirvo.Error, match=re.escape(message)):
        mirvo.fit(noisy, start(), **kwargs)


def test_unreadable_data(tmp_path):
    with pytest.raises(mirvo.Error, match="missing.fits"):
        mirvo.fit(tmp_path / "missing.fits", start(), free=FREE)


def test_batch_fit_gives_each_file_s_result(noisy, tmp_path):
    import distributed
    import mirvo.batch
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster, timeout=30) as client:
        results = mirvo.batch.fit([noisy, tmp_path / "missing.fits"], start(), client=client,
                                  free=FREE, timeout=60)
    cluster.close()
    here = mirvo.fit(noisy, start(), free=FREE)
    np.testing.assert_array_equal(results[0]["result"].values, here.values)
    assert results[1]["result"] is None and "missing.fits" in results[1]["error"]


def test_several_files_are_fitted_together(noisy, tmp_path):
    # A second night of the same star, and the same file read back: one fit
    # over both counts each file's points.
    from conftest import EXAMPLES
    second = tmp_path / "second.fits"
    text = (EXAMPLES / "binary4.toml").read_text().replace("seed = 20250410", "seed = 7")
    (tmp_path / "second.toml").write_text(text)
    for name in ("array4.adf",):
        (tmp_path / name).write_text((EXAMPLES / name).read_text())
    mirvo.simulate(tmp_path / "second.toml", second)
    one = mirvo.fit(noisy, start(), free=FREE)
    both = mirvo.fit([noisy, mirvo.read(second)], start(), free=FREE)
    assert both.converged
    assert [f["path"] for f in both.files] == [str(noisy), str(second)]
    assert [f["points"]["v2"] for f in both.files] == [180, 180]
    assert both.points_per["v2"] == 2 * one.points_per["v2"]
    assert both.points == 2 * one.points
    assert both["source[1].separation"][1] < one["source[1].separation"][1]
    files = mirvo.read([noisy, second])
    assert [f.path for f in files] == [str(noisy), str(second)]


def test_log_likelihood_is_minus_half_the_fit_s_chi2(noisy):
    """The sampler's entry gives the chi2 the fit reports at its best values,
    for one walker and for a batch, whatever the thread count; -inf outside
    the bounds."""
    bounds = {"source[1].ratio": (0.0, 1.0)}
    result = mirvo.fit(noisy, start(), free=FREE, bounds=bounds)
    like = mirvo.LogLikelihood(noisy, start(), free=FREE, bounds=bounds)
    assert like.names == tuple(FREE)
    np.testing.assert_array_equal(like.start, [0.3, 6.0, 60.0])
    best = np.array(result.values)
    assert like(best) == pytest.approx(-0.5 * result.chi2, rel=1e-12)
    walkers = best * (1 + 0.01 * np.random.default_rng(1).standard_normal((2, 16, 3)))
    walkers[0, 3, 0] = 1.5  # a ratio above its bound
    one = mirvo.LogLikelihood(noisy, start(), free=FREE, threads=1, bounds=bounds)
    batch = like(walkers)
    assert batch.shape == (2, 16)
    assert batch[0, 3] == -np.inf
    assert batch.tobytes() == one(walkers).tobytes()
    assert batch[1, 5] == like(walkers[1, 5])
    with pytest.raises(mirvo.Error, match="3 values per walker"):
        like(best[:2])
    with pytest.raises(mirvo.Error, match="nothing free"):
        mirvo.LogLikelihood(noisy, start())
