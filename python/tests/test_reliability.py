"""What the package refuses and leaves behind: inputs never overwritten,
bad bytes, and refusals that are all mirvo.Error with a message."""

import os
import shutil
import subprocess

import pytest

import mirvo

LIKE = {"instrument": {"name": "NONE"}, "source": [{"kind": "disk", "diameter": 1.5}]}


@pytest.fixture
def real(examples, tmp_path):
    for name in ("binary4.toml", "array4.adf"):
        shutil.copy(examples / name, tmp_path / name)
    mirvo.simulate(tmp_path / "binary4.toml", tmp_path / "real.fits")
    return tmp_path / "real.fits"


def test_an_output_that_is_an_input_is_refused(real, tmp_path):
    os.symlink(real, tmp_path / "link.fits")
    cases = [
        (LIKE, real, {"like": real}),
        (LIKE, tmp_path / "link.fits", {"like": real}),
        (tmp_path / "binary4.toml", tmp_path / "binary4.toml", {}),
        (tmp_path / "binary4.toml", tmp_path / "array4.adf", {}),
        (LIKE, tmp_path / "array4.adf", {"like": real, "adf": tmp_path / "array4.adf"}),
    ]
    for observation, out, options in cases:
        before = {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
        with pytest.raises(mirvo.Error, match="is the same file as"):
            mirvo.simulate(observation, out, **options)
        assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_plot_refuses_to_draw_over_its_input(program, real, tmp_path):
    picture = tmp_path / "real.png"
    shutil.copy(real, picture)
    done = subprocess.run([program, "plot", str(picture), "-o", str(picture)],
                          capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    assert "is the same file as" in done.stderr and len(done.stderr.splitlines()) == 1
    assert picture.read_bytes() == real.read_bytes()


def mutate(path, extname, change):
    from astropy.io import fits
    with fits.open(path, mode="update") as f:
        change(f[extname])


def test_refused_values_of_real_files_name_the_row_or_hdu(real, tmp_path):
    like = tmp_path / "long.fits"
    shutil.copy(real, like)
    mutate(like, "OI_VIS2", lambda h: h.data["INT_TIME"].__setitem__(0, 1e30))
    with pytest.raises(mirvo.Error, match="row 1: INT_TIME"):
        mirvo.simulate(LIKE, tmp_path / "x.fits", like=like)
    later = tmp_path / "later.fits"
    shutil.copy(real, later)
    mutate(later, "OI_T3", lambda h: h.header.__setitem__("OI_REVN", 3))
    for call in (mirvo.read, lambda p: mirvo.simulate(LIKE, tmp_path / "x.fits", like=p)):
        with pytest.raises(mirvo.Error, match="OI_REVN 3 is an unknown revision"):
            call(later)
    assert not (tmp_path / "x.fits").exists()


def test_convert_refuses_a_date_no_observation_has(examples, tmp_path):
    import numpy as np
    table = np.array([[-66.9, 29.5, 0, 3e38, 3600, 1, 2, 0.6, 0.05, 0.02],
                      [-54.5, -20.4, 0, 3e38, 3600, 1, 3, 0.7, -0.1, 0.02],
                      [12.4, -49.9, 0, 3e38, 3600, 2, 3, 0.8, 0.0, 0.02]], dtype=np.float32)
    sections = {"array": {"file": str(examples / "array4.adf"), "name": "DEMO4",
                          "center": [1899652.403, -5121687.306, -3286149.742]},
                "target": {"name": "HD 000003", "ra": "06:45:08.9", "dec": "-16:42:58"},
                "spectrum": {"ref_wavelength": 2.2}}
    with pytest.raises(mirvo.Error, match="not an MJD"):
        mirvo.convert(table, out=tmp_path / "x.fits", **sections)
    with pytest.raises(mirvo.Error, match="array.name"):
        mirvo.convert(table, out=tmp_path / "x.fits",
                      **{**sections, "array": {**sections["array"], "name": "DEMO\u00e9"}})
    assert not (tmp_path / "x.fits").exists()


def test_every_refusal_is_a_mirvo_error():
    assert issubclass(mirvo.Error, ValueError)
    model = mirvo.Model([{"kind": "disk", "diameter": 1.0}])
    cases = [
        lambda: model.visibility([1.0, 2.0], [1.0, 2.0, 3.0], 2.2e-6),
        lambda: model.visibility("east", 0.0, 2.2e-6),
        lambda: mirvo.simulate(42, "x.fits"),
        lambda: mirvo.simulate({"source": [{"kind": "disk", "diameter": object()}]}, "x.fits"),
    ]
    for call in cases:
        with pytest.raises(mirvo.Error) as raised:
            call()
        assert str(raised.value).strip()


def test_bytes_that_are_not_utf8_come_back_replaced(examples, real, tmp_path):
    bad = tmp_path / "bad.fits"
    data = bytearray(real.read_bytes())
    data[data.find(b"HD 000001") + 1] = 0xE8
    bad.write_bytes(bytes(data))
    assert mirvo.read(bad).targets[0].name == "H\\xe8 000001"
    result = mirvo.fit(bad, examples / "binary4_fit.toml", max_iterations=5)
    assert result.target == "H\\xe8 000001"
    report = mirvo.simulate(LIKE, tmp_path / "like.fits", like=bad)
    assert "H\\xe8 000001" in report["coverage"]


def test_inputs_that_are_not_regular_files_are_refused(examples, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for bad in ("/dev/zero", tmp_path / "fifo"):
        with pytest.raises(mirvo.Error, match="not a regular file"):
            mirvo.simulate(bad, tmp_path / "x.fits")
        with pytest.raises(mirvo.Error, match="not a regular file"):
            mirvo.read(bad)
        with pytest.raises(mirvo.Error, match="not a regular file"):
            mirvo.fit(bad, examples / "binary4_fit.toml")
    assert not (tmp_path / "x.fits").exists()


def test_a_file_cut_short_is_truncated(real, tmp_path):
    whole = real.read_bytes()
    for size in (len(whole) - 1, len(whole) - 2880 + 3):
        cut = tmp_path / "cut.fits"
        cut.write_bytes(whole[:size])
        with pytest.raises(mirvo.Error, match="the file is truncated.*HDU"):
            mirvo.read(cut)


def test_one_bad_point_is_left_out_of_a_fit(examples, real, tmp_path):
    bad = tmp_path / "bad.fits"
    shutil.copy(real, bad)
    mutate(bad, "OI_VIS2", lambda h: h.data["UCOORD"].__setitem__(0, 1e200))
    mutate(bad, "OI_T3", lambda h: h.data["T3PHIERR"].__setitem__((0, 0), 1e-300))
    result = mirvo.fit(bad, examples / "binary4_fit.toml")
    assert result.converged
    assert (result.left_out["v2"], result.left_out["t3phi"]) == (6, 1)


def test_convert_refuses_a_baseline_twice_in_a_time_group(examples, tmp_path):
    import numpy as np
    rows = [[-66.9, 29.5, 0, 60776, 3600, 1, 2, 0.6, 0.05, 0.02],
            [-54.5, -20.4, 0, 60776, 3600, 1, 3, 0.7, -0.1, 0.02],
            [66.9, -29.5, 0, 60776, 3600, 2, 1, 0.6, -0.05, 0.02]]
    sections = {"array": {"file": str(examples / "array4.adf"), "name": "DEMO4",
                          "center": [1899652.403, -5121687.306, -3286149.742]},
                "target": {"name": "HD 000003", "ra": "06:45:08.9", "dec": "-16:42:58"},
                "spectrum": {"ref_wavelength": 2.2}}
    with pytest.raises(mirvo.Error, match="row 3: baseline 1-2 again.*also table: row 1"):
        mirvo.convert(np.array(rows, dtype=np.float32), out=tmp_path / "x.fits", **sections)
    assert not (tmp_path / "x.fits").exists()


def test_plot_draws_or_fails_in_one_line(program, real, tmp_path):
    def negative(column):
        return lambda h: h.data[column].__setitem__(slice(0, 2), -abs(h.data[column][:2]))

    cases = [("OI_VIS2", negative("VIS2ERR")), ("OI_T3", negative("T3PHIERR")),
             ("OI_WAVELENGTH", negative("EFF_WAVE")),
             ("OI_WAVELENGTH", lambda h: h.data["EFF_WAVE"].__setitem__(slice(None), -1e-6))]
    for extname, change in cases:
        bad = tmp_path / "bad.fits"
        shutil.copy(real, bad)
        mutate(bad, extname, change)
        picture = tmp_path / "bad.png"
        done = subprocess.run([program, "plot", str(bad), "-o", str(picture)],
                              capture_output=True, text=True)
        assert done.returncode in (0, 2), done.stderr
        if done.returncode:
            assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith("mirvo: ")
        else:
            assert picture.exists() and done.stderr == ""
        assert "Traceback" not in done.stderr


def test_a_python_run_sweeps_what_a_killed_run_left(examples, tmp_path):
    old, young = tmp_path / ".mirvo-1-old", tmp_path / ".mirvo-2-young"
    for folder in (old, young):
        folder.mkdir()
        (folder / "oifits.tmp").write_bytes(b"partial")
    two_days_ago = os.path.getmtime(young) - 2 * 86400
    for p in (old / "oifits.tmp", old):
        os.utime(p, (two_days_ago, two_days_ago))
    mirvo.simulate(examples / "binary4.toml", tmp_path / "x.fits")
    assert sorted(p.name for p in tmp_path.iterdir()) == [".mirvo-2-young", "x.fits"]


def test_a_long_fit_is_interrupted_promptly(real, tmp_path):
    import signal
    import threading
    import time
    model = tmp_path / "many.toml"
    model.write_text('[[source]]\nkind = "binary"\nflux = 1.0\n'
                     'ratio = { value = 0.5, free = true, max = 1.0 }\n'
                     'separation = { grid = [1.0, 20.0, 100] }\n'
                     'pa = { grid = [0.0, 359.0, 100] }\n')
    timer = threading.Timer(0.5, signal.raise_signal, (signal.SIGINT,))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        mirvo.fit(real, model, threads=2)
    elapsed = time.monotonic() - start
    timer.join()
    # The whole grid takes far longer; the interrupt ends it within a
    # poll and an iteration of the running starts.
    assert elapsed < 3.0, elapsed


def test_an_interrupted_simulation_writes_nothing(examples, tmp_path):
    import signal
    import threading
    out = tmp_path / "big.fits"
    out.write_bytes(b"previous")
    obs = {**_big(examples)}
    timer = threading.Timer(0.1, signal.raise_signal, (signal.SIGINT,))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        mirvo.simulate(obs, out)
    timer.join()
    assert out.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.fits"]


def _big(examples):
    """The example observation over many hour angles and channels: seconds
    of work."""
    from test_run import BINARY
    obs = {k: (dict(v) if isinstance(v, dict) else list(v)) for k, v in BINARY.items()}
    obs["array"]["file"] = str(examples / "array4.adf")
    obs["observation"]["hour_angles"] = {"start": -2.0, "stop": 2.0, "step": 0.01}
    obs["spectrum"] = {"ref_wavelength": 1.55, "step": 0.00002, "channels": 8000}
    return obs


_TERMINATED = """
import os, signal, sys, threading
import mirvo
obs, out, mode = sys.argv[1:]
if mode == "handled":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(7))
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGTERM)).start()
mirvo.simulate(obs, out)
print("finished")
"""


def test_sigterm_during_a_simulation_ends_it_with_nothing_left(examples, tmp_path):
    import signal
    import sys
    from mirvo import _toml
    obs = tmp_path / "big.toml"
    obs.write_text(_toml.dumps(_big(examples)))
    # SIGTERM under its default action, and under a handler of the
    # caller's that ends the program its own way.
    for mode, ended in (("default", -signal.SIGTERM), ("handled", 7)):
        folder = tmp_path / mode
        folder.mkdir()
        out = folder / "big.fits"
        out.write_bytes(b"previous")
        done = subprocess.run([sys.executable, "-c", _TERMINATED, str(obs), str(out), mode],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == ended, done.stderr
        assert "finished" not in done.stdout
        assert out.read_bytes() == b"previous"
        assert sorted(p.name for p in folder.iterdir()) == ["big.fits"], mode


def test_a_call_restores_the_sigterm_handler_it_found(examples, tmp_path):
    import signal
    assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL
    mirvo.simulate(examples / "binary4.toml", tmp_path / "x.fits")
    assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL
