"""mirvo.simulate(like=...) on files shaped as real instruments write them:
every instrument, array, row and triangle kept, channels exact, the model on
the rows' own coordinates, and the file's own error bars."""

import itertools

import numpy as np
import pytest
from astropy.io import fits
from scipy.special import j1

import mirvo
from real_files import Night, dispersion_law, t3_table, vis2_table, vis_table, write_oifits

MAS = np.radians(1 / 3.6e6)

SIX = [("A0", 1, (0.0, 0.0, 0.0)), ("B1", 5, (32.0, 4.0, 0.0)), ("C2", 9, (-11.0, 41.0, 0.0)),
       ("D3", 13, (60.0, -25.0, 0.0)), ("E4", 17, (-48.0, -30.0, 0.0)),
       ("F5", 21, (15.0, 88.0, 0.0))]
THREE = [("U1", 2, (0.0, 0.0, 0.0)), ("U2", 4, (56.0, 24.0, 0.0)), ("U3", 6, (40.0, 90.0, 0.0))]


def night_file(path, *, sci_errors=None, flags=None):
    """A science instrument of 11 prism channels on six telescopes (all 15
    baselines, all 20 triangles, rows in baseline order) and a fringe
    tracker of 5 channels on another array of three telescopes (its one
    triangle), one target."""
    sci_wave = dispersion_law(11)
    ft_wave = (np.linspace(2.0e-6, 2.4e-6, 5).astype(np.float32),
               np.full(5, 8e-8, np.float32))
    sci = Night("SCI", "CONF_A", [s[1] for s in SIX], [s[2] for s in SIX],
                [59400.1, 59400.15], 1, 11)
    ft = Night("FT", "CONF_B", [s[1] for s in THREE], [s[2] for s in THREE],
               [59400.3, 59400.35, 59400.4], 1, 5, int_time=0.0)
    sci_rows = sci.vis2_rows()
    if sci_errors is not None:
        for row, errors in zip(sci_rows, sci_errors):
            row["error"] = errors
    if flags is not None:
        for row, flag in zip(sci_rows, flags):
            row["flag"] = flag
    return write_oifits(
        path, targets=[(1, "HD 1", 83.8, -5.4)], arrays={"CONF_A": SIX, "CONF_B": THREE},
        wavelengths={"SCI": sci_wave, "FT": ft_wave},
        tables=[vis2_table("SCI", "CONF_A", sci_rows), t3_table("SCI", "CONF_A", sci.t3_rows()),
                vis2_table("FT", "CONF_B", ft.vis2_rows()),
                t3_table("FT", "CONF_B", ft.t3_rows())])


def hdus(path, name):
    with fits.open(path) as f:
        return [(h.header["INSNAME"], h.header.get("ARRNAME"), h.data.copy())
                for h in f if h.name == name]


def wavelengths(path):
    with fits.open(path) as f:
        return {h.header["INSNAME"]: (h.data["EFF_WAVE"].copy(), h.data["EFF_BAND"].copy())
                for h in f if h.name == "OI_WAVELENGTH"}


POINT = {"instrument": {"name": "NONE"}, "source": [{"kind": "point"}]}


def test_every_instrument_array_row_and_triangle_is_kept(tmp_path):
    real = night_file(tmp_path / "real.fits")
    report = mirvo.simulate(POINT, tmp_path / "like.fits", like=real)
    like = tmp_path / "like.fits"
    assert report["closures"] == 20 * 2 + 1 * 3
    assert "SCI + FT" in report["coverage"]
    assert any("INT_TIME is 0" in w for w in report["warnings"])
    # Channels as the file holds them, instrument by instrument.
    a, b = wavelengths(real), wavelengths(like)
    assert a.keys() == b.keys() == {"SCI", "FT"}
    for name in a:
        np.testing.assert_array_equal(a[name][0], b[name][0])
        np.testing.assert_array_equal(a[name][1], b[name][1])
    with fits.open(like) as f:
        arrays = {h.header["ARRNAME"]: h.data for h in f if h.name == "OI_ARRAY"}
    assert set(arrays) == {"CONF_A", "CONF_B"}
    assert list(arrays["CONF_A"]["STA_NAME"]) == [s[0] for s in SIX]
    np.testing.assert_array_equal(arrays["CONF_B"]["STA_INDEX"], [s[1] for s in THREE])
    # Every row has its row: same MJD, stations, coordinates.
    for table, columns in (("OI_VIS2", ("MJD", "STA_INDEX", "UCOORD", "VCOORD", "INT_TIME")),
                           ("OI_T3", ("MJD", "STA_INDEX", "U1COORD", "V1COORD", "U2COORD",
                                      "V2COORD"))):
        real_tables, like_tables = hdus(real, table), hdus(like, table)
        assert [t[:2] for t in real_tables] == [t[:2] for t in like_tables]
        for (_, _, x), (_, _, y) in zip(real_tables, like_tables):
            for column in columns:
                np.testing.assert_array_equal(x[column], y[column], err_msg=column)
    # A point source: V² 1 and closure phases 0 everywhere.
    for _, _, t in hdus(like, "OI_VIS2"):
        np.testing.assert_allclose(t["VIS2DATA"], 1.0, atol=1e-12)
    six = hdus(like, "OI_T3")[0][2]
    np.testing.assert_allclose(six["T3PHI"], 0.0, atol=1e-9)
    assert {tuple(s) for s in six["STA_INDEX"]} == set(
        itertools.combinations([s[1] for s in SIX], 3))


def test_a_disk_follows_its_formula_on_the_outputs_own_coordinates(tmp_path):
    real = night_file(tmp_path / "real.fits")
    diameter = 2.2
    disk = {"instrument": {"name": "NONE"}, "source": [{"kind": "disk", "diameter": diameter}]}
    mirvo.simulate(disk, tmp_path / "like.fits", like=real)

    def v(u, v_, wave):
        x = np.pi * diameter * MAS * np.hypot(u, v_)[:, None] / wave[None, :]
        return 2 * j1(x) / x

    waves = wavelengths(tmp_path / "like.fits")
    for insname, _, t in hdus(tmp_path / "like.fits", "OI_VIS2"):
        wave = waves[insname][0].astype(float)
        np.testing.assert_allclose(t["VIS2DATA"], v(t["UCOORD"], t["VCOORD"], wave) ** 2,
                                   atol=2e-6)
    for insname, _, t in hdus(tmp_path / "like.fits", "OI_T3"):
        wave = waves[insname][0].astype(float)
        product = (v(t["U1COORD"], t["V1COORD"], wave) * v(t["U2COORD"], t["V2COORD"], wave)
                   * v(t["U1COORD"] + t["U2COORD"], t["V1COORD"] + t["V2COORD"], wave))
        np.testing.assert_allclose(t["T3AMP"], np.abs(product), atol=2e-6)


def test_insname_keeps_a_subset(tmp_path):
    real = night_file(tmp_path / "real.fits")
    report = mirvo.simulate(POINT, tmp_path / "like.fits", like=real, insname="FT")
    assert report["closures"] == 3
    assert set(wavelengths(tmp_path / "like.fits")) == {"FT"}
    with fits.open(tmp_path / "like.fits") as f:
        assert [h.header["ARRNAME"] for h in f if h.name == "OI_ARRAY"] == ["CONF_B"]


NOISY = {"instrument": {"name": "DEMO", "integration_time": 60.0, "seed": 7},
         "noise": {"randomizeoutput": True, "teldiam": 8.0, "objectmag": 2.0},
         "source": [{"kind": "disk", "diameter": 1.0}]}


def test_errors_like_copies_the_files_errors_and_scatters_by_them(tmp_path):
    rng = np.random.default_rng(3)
    rows = 15 * 2
    errors = rng.uniform(0.005, 0.03, (rows, 11))
    errors[0, 3] = np.nan   # no usable error: the model's
    errors[1, 4] = 0.0
    flags = np.zeros((rows, 11), bool)
    flags[2, :2] = True
    real = night_file(tmp_path / "real.fits", sci_errors=errors, flags=flags)
    exact = dict(NOISY, instrument={"name": "NONE"})
    mirvo.simulate(exact, tmp_path / "exact.fits", like=real)
    # Without noise the values are exact and the errors the file's.
    noise_free = hdus(tmp_path / "exact.fits", "OI_VIS2")[0][2]
    np.testing.assert_array_equal(noise_free["VIS2ERR"], errors)
    for scale in (1.0, 2.5):
        out = tmp_path / f"like-{scale}.fits"
        noisy = dict(NOISY)
        report = mirvo.simulate(noisy, out, like=real, errors="like", error_scale=scale)
        assert report["perturbed"]
        got = hdus(out, "OI_VIS2")[0][2]
        want = hdus(tmp_path / "exact.fits", "OI_VIS2")[0][2]
        usable = np.isfinite(errors) & (errors > 0)
        np.testing.assert_allclose(got["VIS2ERR"][usable], scale * errors[usable], rtol=1e-6)
        assert np.isfinite(got["VIS2ERR"][0, 3]) and got["VIS2ERR"][0, 3] > 0
        assert got["VIS2ERR"][1, 4] > 0
        np.testing.assert_array_equal(got["FLAG"], flags)
        closures = hdus(out, "OI_T3")[0][2]
        np.testing.assert_allclose(closures["T3PHIERR"], 1.5 * scale, rtol=1e-6)
        np.testing.assert_allclose(closures["T3AMPERR"], 0.05 * scale, rtol=1e-6)
        normalised = (got["VIS2DATA"] - want["VIS2DATA"])[usable] / got["VIS2ERR"][usable]
        assert abs(np.std(normalised) - 1) < 0.1
        assert abs(np.mean(normalised)) < 0.1
    # Seeded: the same draws again.
    mirvo.simulate(NOISY, tmp_path / "again.fits", like=real, errors="like")
    np.testing.assert_array_equal(hdus(tmp_path / "again.fits", "OI_VIS2")[0][2]["VIS2DATA"],
                                  hdus(tmp_path / "like-1.0.fits", "OI_VIS2")[0][2]["VIS2DATA"])


BINARY = {"instrument": {"name": "NONE"},
          "source": [{"kind": "point"}, {"kind": "point", "x": 3.0, "y": 2.0, "flux": 0.5}]}


def version2_file(path, reference=None):
    """Six telescopes of 11 channels with OI_VIS2 (its errors correlated by
    an OI_CORR, rows at TIME 1000 s on), and an OI_VIS of differential
    phases, with `reference` as its VISREFMAP of every row when given."""
    night = Night("SCI", "CONF_A", [s[1] for s in SIX], [s[2] for s in SIX],
                  [59400.1, 59400.15], 1, 11)
    vis2 = vis2_table("SCI", "CONF_A", night.vis2_rows())
    rows = len(vis2.data)
    vis2.data["TIME"] = 1000.0 + np.arange(rows)
    columns = vis2.columns + fits.ColDefs([fits.Column(
        "CORRINDX_VIS2DATA", "J", array=1 + 11 * np.arange(rows))])
    vis2 = fits.BinTableHDU.from_columns(columns, header=vis2.header, name="OI_VIS2")
    vis2.header["CORRNAME"] = "C1"
    vis = vis_table("SCI", "CONF_A", night.vis_rows())
    if reference is not None:
        columns = vis.columns + fits.ColDefs([fits.Column(
            "VISREFMAP", "121L", dim="(11,11)",
            array=np.tile(reference.ravel(), (len(vis.data), 1)))])
        vis = fits.BinTableHDU.from_columns(columns, header=vis.header, name="OI_VIS")
    path = write_oifits(path, targets=[(1, "HD 1", 83.8, -5.4)], arrays={"CONF_A": SIX},
                        wavelengths={"SCI": dispersion_law(11)}, tables=[vis2, vis])
    corr = fits.BinTableHDU.from_columns([
        fits.Column("IINDX", "J", array=[1]), fits.Column("JINDX", "J", array=[2]),
        fits.Column("CORR", "D", array=[0.5])], name="OI_CORR")
    corr.header.update({"OI_REVN": 1, "CORRNAME": "C1", "NDATA": 11 * rows})
    with fits.open(path) as f:
        fits.HDUList([h.copy() for h in f] + [corr]).writeto(path, overwrite=True)
    return path


def test_version2_tables_get_time_0_a_reference_map_and_no_stale_correlations(tmp_path):
    real = version2_file(tmp_path / "real.fits")
    out = tmp_path / "like.fits"
    mirvo.simulate(BINARY, out, like=real)
    with fits.open(out) as f:
        names = [h.name for h in f]
        vis2, vis = f["OI_VIS2"], f["OI_VIS"]
        for table in (vis2, vis):
            np.testing.assert_array_equal(table.data["TIME"], 0.0)
        # The simulated values are independent: no CORRNAME to an OI_CORR
        # the copy does not hold.
        assert "OI_CORR" not in names and "CORRNAME" not in vis2.header
        assert "CORRINDX_VIS2DATA" not in vis2.columns.names
        # The differential phases were taken against every channel's mean.
        refmap = vis.data["VISREFMAP"]
        assert refmap.shape == (len(vis.data), 11, 11) and refmap.all()
        phases = vis.data["VISPHI"].copy()
    # The file reads and fits as the program's own.
    assert mirvo.read(out).vis[0].visphi.shape == phases.shape
    # A file's own reference, every channel against channel 0: the model's
    # differential phase of channel 0 is then 0, and its map is kept.
    reference = np.zeros((11, 11), bool)
    reference[:, 0] = True
    mirvo.simulate(BINARY, out, like=version2_file(tmp_path / "own.fits", reference))
    with fits.open(out) as f:
        vis = f["OI_VIS"].data
        np.testing.assert_array_equal(vis["VISREFMAP"][0], reference)
        np.testing.assert_allclose(vis["VISPHI"][:, 0], 0.0, atol=1e-9)
        assert np.abs(phases[:, 0]).max() > 1.0
        # The other channels' phases are against channel 0.
        turned = (vis["VISPHI"] - phases + phases[:, :1] + 180.0) % 360.0 - 180.0
        np.testing.assert_allclose(turned, 0.0, atol=1e-6)


def test_phases_drawn_with_the_files_errors_stay_within_180_degrees(tmp_path):
    # Closure phase errors of 150 degrees move most values past +-180 when
    # they are drawn: every phase written is wrapped back into (-180, 180].
    sci = Night("SCI", "CONF_A", [s[1] for s in SIX], [s[2] for s in SIX],
                [59400.1, 59400.15], 1, 11)
    real = write_oifits(
        tmp_path / "wide.fits", targets=[(1, "HD 1", 83.8, -5.4)], arrays={"CONF_A": SIX},
        wavelengths={"SCI": dispersion_law(11)},
        tables=[vis2_table("SCI", "CONF_A", sci.vis2_rows()),
                t3_table("SCI", "CONF_A", sci.t3_rows(error=150.0))])
    binary = dict(NOISY, source=[{"kind": "point", "flux": 0.6},
                                 {"kind": "point", "flux": 0.4, "x": 3.0, "y": 2.0}])
    mirvo.simulate(binary, tmp_path / "out.fits", like=real, errors="like")
    phases = hdus(tmp_path / "out.fits", "OI_T3")[0][2]["T3PHI"]
    assert np.all((phases > -180.0) & (phases <= 180.0)), phases.min()
    assert np.std(phases) > 60.0  # the draws were as wide as the errors
