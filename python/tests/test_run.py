"""mirvo.simulate and mirvo.convert: the program's results and reports,
independence from earlier calls, and failures that leave no file."""

import datetime
import subprocess
import threading

import numpy as np
import pytest
from astropy.io import fits

import mirvo

TABLES = ("OI_VIS", "OI_VIS2", "OI_T3")


def data(path):
    """Every column of the data tables, by table and column name."""
    out = {}
    with fits.open(path) as f:
        for hdu in f[1:]:
            if hdu.name in TABLES:
                for column in hdu.columns.names:
                    out[hdu.name, column] = np.array(hdu.data[column])
    return out


def assert_same_data(a, b):
    da, db = data(a), data(b)
    assert da.keys() == db.keys()
    for key in da:
        np.testing.assert_array_equal(da[key], db[key], err_msg=str(key))


def run_program(program, *args):
    done = subprocess.run([program, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


BINARY = {
    "array": {"file": "EXAMPLES/array4.adf", "name": "DEMO4",
              "center": [1899652.403, -5121687.306, -3286149.742]},
    "target": {"name": "HD 000001", "ra": "13:25:11.58", "dec": "-35:12:30.0"},
    "observation": {"night": datetime.date(2025, 4, 10),
                    "hour_angles": {"start": -2.0, "stop": 2.0, "step": 1.0}},
    "spectrum": {"ref_wavelength": 1.55, "step": 0.04, "channels": 6},
    "instrument": {"name": "DEMO", "integration_time": 60.0, "seed": 7},
    "noise": {"teldiam": 1.8, "objectmag": 4.5, "randomizeoutput": True, "dit": 0.05},
    "source": [{"kind": "binary", "ratio": 0.3, "separation": 4.0, "pa": 40.0}],
}


def observation(examples, **changes):
    obs = {k: (dict(v) if isinstance(v, dict) else list(v)) for k, v in BINARY.items()}
    obs["array"]["file"] = str(examples / "array4.adf")
    for section, values in changes.items():
        obs[section] = values if values is None else {**obs.get(section, {}), **values}
    return {k: v for k, v in obs.items() if v is not None}


def test_simulate_gives_the_program_s_file_and_report(examples, program, tmp_path):
    report = mirvo.simulate(examples / "binary4.toml", tmp_path / "py.fits")
    printed = run_program(program, "simulate", examples / "binary4.toml",
                          "-o", tmp_path / "cli.fits")
    assert_same_data(tmp_path / "py.fits", tmp_path / "cli.fits")
    assert report["stations"] == ["N1", "N2", "N3", "N4"]
    for key, line in [("baselines", "baselines"), ("time_groups", "time groups"),
                      ("rows", "rows"), ("closures", "closures")]:
        assert f"{line:12s} {report[key]}\n" in printed
    assert report["channels"] == 6
    assert report["wavelength_range"] == pytest.approx((1.55e-6, 1.75e-6))
    assert report["noise"] == "DEMO"
    assert report["output"] == str(tmp_path / "py.fits")


def test_results_never_depend_on_earlier_calls(examples, program, tmp_path):
    """A noisy run changes dit in place and turns the conversion's noise on;
    neither may leak into the next run."""
    quiet = observation(examples, instrument={"name": "NONE"}, noise=None)
    mirvo.simulate(quiet, tmp_path / "first.fits")
    mirvo.simulate(observation(examples), tmp_path / "noisy1.fits")
    mirvo.noise.dit = 3.0
    mirvo.noise.teldiam = 8.0
    mirvo.seed(99)
    mirvo.simulate(observation(examples), tmp_path / "noisy2.fits")
    mirvo.simulate(quiet, tmp_path / "second.fits")
    assert_same_data(tmp_path / "noisy1.fits", tmp_path / "noisy2.fits")
    assert_same_data(tmp_path / "first.fits", tmp_path / "second.fits")


def test_dict_and_file_agree(examples, tmp_path):
    mirvo.simulate(examples / "ldstar6.toml", tmp_path / "file.fits")
    model = mirvo.Model.from_toml(examples / "ldstar6.toml")
    obs = {
        "array": {"file": str(examples / "array6.adf"), "name": "DEMO6",
                  "center": [1899652.403, -5121687.306, -3286149.742]},
        "target": {"name": "HD 000002", "ra": 210.75, "dec": -41.5, "equinox": 2000.0},
        "observation": {"night": "2025-04-10", "hour_angles": [-2.5, -1.0, 0.0, 1.5]},
        "spectrum": {"ref_channel": 1, "ref_wavelength": 2.0, "step": 0.05, "channels": 8},
        "instrument": {"name": "NONE", "integration_time": 30.0},
        "source": model.components,
    }
    report = mirvo.simulate(obs, tmp_path / "dict.fits")
    assert report["noise"] is None and report["rows"] == 60
    assert_same_data(tmp_path / "file.fits", tmp_path / "dict.fits")


@pytest.mark.parametrize("change, message", [
    ({"target": None}, "observation: missing keys 'target.name', 'target.ra', 'target.dec'"),
    ({"spectrum": {"ref_wavelength": "two"}}, "key 'spectrum.ref_wavelength' is wrong: 'two'"),
    ({"array": {"file": "/nonexistent/array.adf"}}, "/nonexistent/array.adf"),
    ({"noise": {"lambda": 40.0}}, "lies in no photometric band"),
])
def test_bad_observations_are_refused(examples, tmp_path, change, message):
    out = tmp_path / "out.fits"
    with pytest.raises(mirvo.Error) as caught:
        mirvo.simulate(observation(examples, **change), out)
    assert message in str(caught.value)
    assert not out.exists()


def test_unwritable_output(examples, tmp_path):
    with pytest.raises(mirvo.Error, match="no-such-folder"):
        mirvo.simulate(observation(examples), tmp_path / "no-such-folder" / "out.fits")


def read_table(path):
    rows = [line.split() for line in open(path) if line.strip() and not line.startswith("#")]
    return np.array(rows, dtype=np.float32)


SECTIONS = {
    "array": {"name": "DEMO4", "center": [1899652.403, -5121687.306, -3286149.742]},
    "target": {"name": "HD 000003", "ra": "06:45:08.9", "dec": "-16:42:58"},
    "spectrum": {"ref_wavelength": 2.2},
}


def sections(examples):
    return {**SECTIONS, "array": {**SECTIONS["array"], "file": str(examples / "array4.adf")}}


def test_convert_gives_the_program_s_file(examples, program, tmp_path):
    table = read_table(examples / "table4.uvt")
    report = mirvo.convert(table, out=tmp_path / "py.fits", instrument={"name": "NONE"},
                           **sections(examples))
    run_program(program, "convert", examples / "table4.uvt", "-c", examples / "convert.toml",
                "-o", tmp_path / "cli.fits")
    assert_same_data(tmp_path / "py.fits", tmp_path / "cli.fits")
    assert (report["rows"], report["channels"], report["stations"]) == (len(table), 1, 4)


def test_convert_without_noise_uses_the_members_as_they_stand(examples, tmp_path):
    table = read_table(examples / "table4.uvt")
    errors = []
    for diameter in (1.0, 8.0):
        mirvo.noise.reset()
        mirvo.noise.teldiam = diameter
        mirvo.noise.objectmag = 6.0
        mirvo.convert(table, out=tmp_path / f"d{diameter}.fits", instrument={"name": "DEMO"},
                      **sections(examples))
        errors.append(data(tmp_path / f"d{diameter}.fits")["OI_VIS2", "VIS2ERR"])
    assert np.all(errors[1] < errors[0]), "a larger telescope gives no smaller errors"
    # Given noise parameters start from the defaults instead.
    mirvo.noise.teldiam = 8.0
    mirvo.convert(table, out=tmp_path / "given.fits", instrument={"name": "DEMO"},
                  noise={"objectmag": 6.0}, **sections(examples))
    np.testing.assert_array_equal(data(tmp_path / "given.fits")["OI_VIS2", "VIS2ERR"], errors[0])


def test_library_failure_is_an_error_and_the_process_goes_on(examples, tmp_path):
    table = read_table(examples / "table4.uvt")
    # Baseline 2-3 twice in the first time group, which the library would
    # refuse late (more closures than it counted): refused before it runs.
    broken = np.vstack([table[:6], table[3:4], table[6:]])
    out = tmp_path / "broken.fits"
    with pytest.raises(mirvo.Error) as caught:
        mirvo.convert(broken, out=out, **sections(examples))
    assert "row 7: baseline 2-3 again in one time group" in str(caught.value)
    assert "\n" not in str(caught.value)
    assert not out.exists()
    mirvo.convert(table, out=out, **sections(examples))
    assert out.exists()


def test_missing_sections_name_keys_not_options(examples, tmp_path):
    table = read_table(examples / "table4.uvt")
    with pytest.raises(mirvo.Error) as caught:
        mirvo.convert(table, array={"file": str(examples / "array4.adf")}, target={},
                      spectrum={}, out=tmp_path / "x.fits")
    message = str(caught.value)
    assert message.startswith("observation: missing keys 'array.name'")
    assert "'target.ra'" in message and "--" not in message


@pytest.mark.parametrize("table, message", [
    (np.zeros((2, 10)), "float32"),
    (np.zeros((2, 11), np.float32), r"7 \+ 3 per channel"),
    (np.zeros(10, np.float32), "two dimensions"),
    (np.zeros((0, 10), np.float32), "table"),
])
def test_bad_tables_are_refused(examples, tmp_path, table, message):
    with pytest.raises(mirvo.Error, match=message):
        mirvo.convert(table, out=tmp_path / "x.fits", **sections(examples))
    assert not (tmp_path / "x.fits").exists()


def test_threads_are_serialised(examples, tmp_path):
    """Conversions from several threads at once give the files one thread
    gives: the package's lock keeps the library's globals to one call."""
    mirvo.simulate(observation(examples), tmp_path / "alone.fits")
    failures = []

    def work(k):
        try:
            for n in range(3):
                mirvo.simulate(observation(examples), tmp_path / f"t{k}-{n}.fits")
                mirvo.Model({"kind": "disk", "diameter": 1.0}).visibility(
                    np.linspace(0, 100, 10000), 0.0, 2e-6)
        except Exception as e:  # reported below, with the thread's number
            failures.append((k, e))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for k in range(4):
        for n in range(3):
            assert_same_data(tmp_path / "alone.fits", tmp_path / f"t{k}-{n}.fits")


def test_verbose_lets_the_library_print(examples, tmp_path, capfd):
    mirvo.simulate(observation(examples), tmp_path / "q.fits")
    quiet = capfd.readouterr()
    mirvo.simulate(observation(examples), tmp_path / "v.fits", verbose=True)
    loud = capfd.readouterr()
    assert quiet.out == "" and quiet.err == ""
    assert "Found total of 15 Independent Triplets." in loud.err
    assert loud.out.strip() != ""


def test_simulate_like_a_real_file(examples, tmp_path):
    mirvo.simulate(examples / "binary4.toml", tmp_path / "real.fits")
    disk = {"instrument": {"name": "NONE"}, "source": [{"kind": "disk", "diameter": 1.5}]}
    report = mirvo.simulate(disk, tmp_path / "like.fits", like=tmp_path / "real.fits")
    assert report["rows"] == 30 and report["coverage"].startswith(str(tmp_path / "real.fits"))
    real, like = data(tmp_path / "real.fits"), data(tmp_path / "like.fits")
    for column in ("UCOORD", "VCOORD", "MJD", "STA_INDEX"):
        np.testing.assert_array_equal(like["OI_VIS2", column], real["OI_VIS2", column])
    from scipy.special import j1
    with fits.open(tmp_path / "like.fits") as f:
        wave = f["OI_WAVELENGTH"].data["EFF_WAVE"].astype(float)
    rho = np.hypot(real["OI_VIS2", "UCOORD"], real["OI_VIS2", "VCOORD"])[:, None] / wave
    x = np.pi * np.radians(1.5 / 3.6e6) * rho
    np.testing.assert_allclose(like["OI_VIS2", "VIS2DATA"], (2 * j1(x) / x) ** 2, atol=1e-6)
    with pytest.raises(mirvo.Error, match="array"):
        mirvo.simulate(observation(examples), tmp_path / "x.fits", like=tmp_path / "real.fits")


def primary(path):
    with fits.open(path) as f:
        return f[0].header, {hdu.name: hdu.header.get("OI_REVN") for hdu in f[1:]}


@pytest.mark.parametrize("given, expected", [
    ({}, 1),
    ({"oifits": 2}, 2),
    ({"output": {"oifits": 2}}, 2),
    ({"output": {"oifits": 2}, "oifits": 1}, 1),
])
def test_oifits_version_from_the_argument_or_the_output_section(examples, tmp_path, given,
                                                                 expected):
    output = given.get("output")
    obs = observation(examples, output=output) if output else observation(examples)
    out = tmp_path / "v.fits"
    kwargs = {"oifits": given["oifits"]} if "oifits" in given else {}
    report = mirvo.simulate(obs, out, **kwargs)
    assert report["oifits"] == expected
    header, revisions = primary(out)
    assert set(revisions.values()) == {expected}
    assert header.get("CONTENT") == ("OIFITS2" if expected == 2 else None)


def test_convert_writes_version_2_with_the_header_values(examples, tmp_path):
    table = np.loadtxt(examples / "table4.uvt", dtype=np.float32)
    report = mirvo.convert(
        table, array={"file": str(examples / "array4.adf"), "name": "DEMO4",
                      "center": [1899652.403, -5121687.306, -3286149.742]},
        target={"name": "HD 000001", "ra": "13:25:11.58", "dec": "-35:12:30.0"},
        spectrum={"ref_wavelength": 1.55, "step": 0.04}, out=tmp_path / "c.fits",
        output={"observer": "A. Observer", "prog_id": "0115.C-0001"}, oifits=2)
    assert report["oifits"] == 2
    header, _ = primary(tmp_path / "c.fits")
    assert (header["CONTENT"], header["OBSERVER"], header["PROG_ID"], header["TELESCOP"]) == (
        "OIFITS2", "A. Observer", "0115.C-0001", "DEMO4")


@pytest.mark.parametrize("oifits", [0, 3, "2", True])
def test_other_oifits_versions_are_refused(examples, tmp_path, oifits):
    with pytest.raises(mirvo.Error, match="oifits must be 1 or 2"):
        mirvo.simulate(observation(examples), tmp_path / "v.fits", oifits=oifits)
    assert not (tmp_path / "v.fits").exists()


def test_package_version_is_the_program_s(program):
    done = subprocess.run([program, "--version"], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == f"mirvo {mirvo.__version__}"


def test_simulate_like_keeps_a_dispersion_law_and_takes_targets_by_name(tmp_path):
    from real_files import Night, dispersion_law, vis2_table, write_oifits
    wave, band = dispersion_law(9)
    stations = [("A0", 1, (0.0, 0.0, 0.0)), ("B1", 2, (30.0, 5.0, 0.0)),
                ("C2", 3, (-10.0, 40.0, 0.0))]
    xyz = [s[2] for s in stations]
    # One star observed on two nights under two TARGET_IDs, and another.
    nights = [Night("PRISM", "SITE", [1, 2, 3], xyz, [59305.1, 59305.2], 1, 9),
              Night("PRISM", "SITE", [1, 2, 3], xyz, [59306.1, 59306.2], 3, 9),
              Night("PRISM", "SITE", [1, 2, 3], xyz, [59305.5], 2, 9)]
    rows = [row for night in nights for row in night.vis2_rows()]
    real = write_oifits(tmp_path / "real.fits",
                        targets=[(1, "HD 1", 10.0, 20.0), (2, "Vega", 279.2, 38.8),
                                 (3, "hd 1 ", 10.0, 20.0)],
                        arrays={"SITE": stations}, wavelengths={"PRISM": (wave, band)},
                        tables=[vis2_table("PRISM", "SITE", rows)])
    point = {"instrument": {"name": "NONE"}, "source": [{"kind": "point"}]}
    with pytest.raises(mirvo.Error, match=r"rows of 2 targets, 'HD 1' \(TARGET_IDs 1, 3\), "
                                          r"'Vega' \(TARGET_ID 2\); choose one"):
        mirvo.simulate(point, tmp_path / "none.fits", like=real)
    assert not (tmp_path / "none.fits").exists()
    for target, count in (("hd 1", 12), ("HD 1", 12), (2, 3), ("VEGA", 3)):
        out = tmp_path / f"like-{target}.fits"
        report = mirvo.simulate(point, out, like=real, target=target)
        assert report["rows"] == count
        with fits.open(out) as f:
            np.testing.assert_array_equal(f["OI_WAVELENGTH"].data["EFF_WAVE"], wave)
            np.testing.assert_array_equal(f["OI_WAVELENGTH"].data["EFF_BAND"], band)
            np.testing.assert_allclose(f["OI_VIS2"].data["VIS2DATA"], 1.0, atol=1e-6)
