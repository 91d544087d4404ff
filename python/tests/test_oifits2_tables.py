"""OIFITS version 2's optional tables: OI_FLUX written on request and read
from files in the layouts other programs write (made here with astropy),
OI_CORR and the CORRINDX columns read, and `mirvo info` naming what a file
holds."""

import datetime
import subprocess

import numpy as np
import pytest
from astropy.io import fits

import mirvo


def observation(examples, instrument, sources):
    return {
        "array": {"file": str(examples / "array4.adf"), "name": "DEMO4",
                  "center": [1899652.403, -5121687.306, -3286149.742]},
        "target": {"name": "HD 000001", "ra": "13:25:11.58", "dec": "-35:12:30.0"},
        "observation": {"night": datetime.date(2025, 4, 10),
                        "hour_angles": {"start": -1.0, "stop": 1.0, "step": 1.0}},
        "spectrum": {"ref_wavelength": 1.55, "step": 0.04, "channels": 5},
        "instrument": instrument,
        "noise": {"teldiam": 1.8, "objectmag": 4.5, "dit": 0.05},
        "source": sources,
    }


NOISE = {"name": "DEMO", "integration_time": 60.0, "seed": 7}
QUIET = {"name": "NONE", "integration_time": 60.0}
TWO = [{"kind": "disk", "flux": 1.0, "diameter": 1.0},
       {"kind": "point", "flux": 0.25, "x": 3.0, "y": 0.0}]


@pytest.mark.parametrize("instrument", [QUIET, NOISE], ids=["without noise", "with noise"])
def test_flux_holds_the_total_flux_of_the_components(examples, tmp_path, instrument):
    out = tmp_path / "flux.fits"
    mirvo.simulate(observation(examples, instrument, TWO), out, oifits=2, flux=True)
    with fits.open(out) as hdus:
        table = hdus["OI_FLUX"]
        header, data = table.header, table.data
        times = np.unique(hdus["OI_VIS2"].data["MJD"])
        assert header["OI_REVN"] == 1 and header["CALSTAT"] == "C"
        assert header["INSNAME"] == hdus["OI_WAVELENGTH"].header["INSNAME"]
        # One row per time of the file, the spectrum of 1 + 0.25 in each.
        np.testing.assert_array_equal(np.sort(data["MJD"]), times)
        np.testing.assert_array_equal(data["INT_TIME"], 60.0)
        np.testing.assert_allclose(data["FLUXDATA"], 1.25, rtol=0, atol=0)
        assert not data["FLAG"].any()
        errors = data["FLUXERR"]
    if instrument is QUIET:
        np.testing.assert_array_equal(errors, 0.0)
    else:
        # The photometric channels' error: relative, the same in every
        # channel and row, small beside the flux.
        assert np.all(errors > 0) and np.all(errors < 0.1)
        np.testing.assert_allclose(errors / 1.25, errors.flat[0] / 1.25)


def test_flux_is_only_asked_for(examples, tmp_path):
    mirvo.simulate(observation(examples, QUIET, TWO), tmp_path / "plain.fits", oifits=2)
    with fits.open(tmp_path / "plain.fits") as hdus:
        assert "OI_FLUX" not in [h.name for h in hdus]
    with pytest.raises(mirvo.Error, match="output.flux.*version 2"):
        mirvo.simulate(observation(examples, QUIET, TWO), tmp_path / "v1.fits", flux=True)
    assert not (tmp_path / "v1.fits").exists()


def test_the_output_section_asks_for_flux(examples, tmp_path):
    obs = observation(examples, QUIET, TWO)
    obs["output"] = {"oifits": 2, "flux": True}
    mirvo.simulate(obs, tmp_path / "flux.fits")
    assert len(mirvo.read(tmp_path / "flux.fits").flux) == 1
    obs["output"]["flux"] = "yes"
    with pytest.raises(mirvo.Error, match="output.flux.*true or false"):
        mirvo.simulate(obs, tmp_path / "bad.fits")


# ------------------------------------------------------------ other programs' files

def base_tables(channels=3):
    wave = np.linspace(2.0e-6, 2.4e-6, channels)
    primary = fits.PrimaryHDU()
    primary.header["CONTENT"] = "OIFITS2"
    target = fits.BinTableHDU.from_columns([
        fits.Column("TARGET_ID", "I", array=[1]), fits.Column("TARGET", "32A", array=["S"]),
        fits.Column("RAEP0", "D", array=[1.0]), fits.Column("DECEP0", "D", array=[2.0]),
        fits.Column("EQUINOX", "E", array=[2000.0])], name="OI_TARGET")
    target.header["OI_REVN"] = 2
    array = fits.BinTableHDU.from_columns([
        fits.Column("TEL_NAME", "16A", array=["T1", "T2"]),
        fits.Column("STA_NAME", "16A", array=["A0", "B2"]),
        fits.Column("STA_INDEX", "I", array=[7, 9]),
        fits.Column("DIAMETER", "E", array=[1.8, 1.8]),
        fits.Column("STAXYZ", "3D", array=np.zeros((2, 3)))], name="OI_ARRAY")
    array.header.update({"OI_REVN": 2, "ARRNAME": "ARR", "FRAME": "GEOCENTRIC",
                         "ARRAYX": 0.0, "ARRAYY": 0.0, "ARRAYZ": 0.0})
    wavelength = fits.BinTableHDU.from_columns([
        fits.Column("EFF_WAVE", "E", array=wave), fits.Column("EFF_BAND", "E", array=wave / 40)],
        name="OI_WAVELENGTH")
    wavelength.header.update({"OI_REVN": 2, "INSNAME": "LOWRES"})
    vis2 = fits.BinTableHDU.from_columns([
        fits.Column("TARGET_ID", "I", array=[1]), fits.Column("TIME", "D", array=[0.0]),
        fits.Column("MJD", "D", array=[60000.0]), fits.Column("INT_TIME", "D", array=[1.0]),
        fits.Column("VIS2DATA", f"{channels}D", array=[np.full(channels, 0.5)]),
        fits.Column("VIS2ERR", f"{channels}D", array=[np.full(channels, 0.01)]),
        fits.Column("CORRINDX_VIS2DATA", "J", array=[1]),
        fits.Column("UCOORD", "D", array=[10.0]), fits.Column("VCOORD", "D", array=[5.0]),
        fits.Column("STA_INDEX", "2I", array=[[7, 9]]),
        fits.Column("FLAG", f"{channels}L", array=[np.zeros(channels, bool)])], name="OI_VIS2")
    vis2.header.update({"OI_REVN": 2, "INSNAME": "LOWRES", "ARRNAME": "ARR",
                        "DATE-OBS": "2023-02-25", "CORRNAME": "C"})
    corr = fits.BinTableHDU.from_columns([
        fits.Column("IINDX", "J", array=[1, 2]), fits.Column("JINDX", "J", array=[2, 3]),
        fits.Column("CORR", "D", array=[0.5, -0.25])], name="OI_CORR")
    corr.header.update({"OI_REVN": 1, "CORRNAME": "C", "NDATA": channels})
    inspol = fits.BinTableHDU.from_columns([fits.Column("TARGET_ID", "I", array=[1])],
                                           name="OI_INSPOL")
    inspol.header["OI_REVN"] = 1
    return [primary, target, array, wavelength, vis2, corr, inspol]


def flux_table(column, revision, stations, unit, channels=3):
    flux = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])[:, :channels]
    columns = [fits.Column("TARGET_ID", "I", array=[1, 1]),
               fits.Column("MJD", "D", array=[60000.0, 60000.1]),
               fits.Column("INT_TIME", "D", array=[10.0, 10.0]),
               fits.Column(column, f"{channels}D", array=flux, unit=unit),
               fits.Column("FLUXERR", f"{channels}D", array=flux / 10, unit=unit)]
    if stations:
        columns.append(fits.Column("STA_INDEX", "I", array=[9, 7]))
    columns.append(fits.Column("FLAG", f"{channels}L",
                               array=[[False, True, False][:channels]] * 2))
    table = fits.BinTableHDU.from_columns(columns, name="OI_FLUX")
    if revision is not None:
        table.header["OI_REVN"] = revision
    table.header.update({"INSNAME": "LOWRES", "DATE-OBS": "2023-02-25",
                         "CALSTAT": "U" if stations else "C"})
    if stations:
        table.header["ARRNAME"] = "ARR"
    else:
        table.header.update({"FOV": 0.25, "FOVTYPE": "RADIUS"})
    return table


FLUX_LAYOUTS = {
    # name: (flux column, OI_REVN, STA_INDEX, unit)
    "the standard's, calibrated": ("FLUXDATA", 1, False, "Jy"),
    "uncalibrated per telescope": ("FLUXDATA", 1, True, "ADU"),
    "column FLUX, no OI_REVN": ("FLUX", None, False, ""),
    "column FLUX, per telescope": ("FLUX", None, True, "e-"),
}


@pytest.mark.parametrize("layout", FLUX_LAYOUTS.values(), ids=FLUX_LAYOUTS.keys())
def test_flux_tables_of_other_programs_are_read(tmp_path, program, layout):
    column, revision, stations, unit = layout
    path = tmp_path / "flux.fits"
    fits.HDUList(base_tables() + [flux_table(column, revision, stations, unit)]).writeto(path)
    data = mirvo.read(path)
    (table,) = data.flux
    np.testing.assert_array_equal(table.fluxdata, [[1, 2, 3], [4, 5, 6]])
    np.testing.assert_allclose(table.fluxerr, table.fluxdata / 10)
    np.testing.assert_array_equal(table.flag, [[False, True, False]] * 2)
    np.testing.assert_array_equal(table.mjd, [60000.0, 60000.1])
    assert table.time is None
    assert table.flux_column == column and table.unit == unit
    assert table.calstat == ("U" if stations else "C")
    np.testing.assert_array_equal(table.eff_wave, data.wavelengths[0].eff_wave)
    if stations:
        np.testing.assert_array_equal(table.sta_index, [[9], [7]])
        assert table.sta_name == [["B2"], ["A0"]]
        assert np.isnan(table.fov)
    else:
        assert table.sta_index.shape == (2, 0)
        assert table.fov == 0.25 and table.fovtype == "RADIUS"
    info = subprocess.run([program, "info", str(path)], capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    assert "OI_FLUX (HDU 8), LOWRES, %s, %s" % (
        "uncalibrated" if stations else "calibrated", column) in info.stdout


def test_correlations_and_their_indices_are_read(tmp_path, program):
    path = tmp_path / "corr.fits"
    fits.HDUList(base_tables()).writeto(path)
    data = mirvo.read(path)
    (corr,) = data.corr
    assert corr.corrname == "C" and corr.ndata == 3
    np.testing.assert_array_equal(corr.iindx, [1, 2])
    np.testing.assert_array_equal(corr.jindx, [2, 3])
    np.testing.assert_array_equal(corr.corr, [0.5, -0.25])
    assert data.vis2[0].corrname == "C"
    info = subprocess.run([program, "info", str(path)], capture_output=True, text=True).stdout
    for held in ["CORRINDX_VIS2DATA (HDU 5)", "OI_CORR (HDU 6) 'C', NDATA 3, 2 correlations",
                 "OI_INSPOL (HDU 7)"]:
        assert held in info


def test_a_flux_table_without_its_flux_is_refused(tmp_path):
    table = flux_table("FLUXDATA", 1, False, "Jy")
    table.columns.del_col("FLUXDATA")
    path = tmp_path / "bad.fits"
    fits.HDUList(base_tables() + [fits.BinTableHDU.from_columns(table.columns, header=table.header)]
                 ).writeto(path)
    with pytest.raises(mirvo.Error, match=r"HDU 8 \(OI_FLUX\): no FLUXDATA \(or FLUX\) column"):
        mirvo.read(path)


def test_info_of_a_version_2_file_of_the_program(examples, tmp_path, program):
    out = tmp_path / "v2.fits"
    mirvo.simulate(observation(examples, QUIET, TWO), out, oifits=2, flux=True)
    info = subprocess.run([program, "info", str(out)], capture_output=True, text=True).stdout
    assert "optional       VISREFMAP (HDU 5)" in info
    assert "OI_FLUX (HDU 8)" in info
    one = tmp_path / "v1.fits"
    mirvo.simulate(observation(examples, QUIET, TWO), one)
    info = subprocess.run([program, "info", str(one)], capture_output=True, text=True).stdout
    assert "optional" not in info
