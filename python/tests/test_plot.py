"""mirvo.plot.overview and `mirvo plot`: the plotted coordinates are the
file's values (read here with astropy), the panels and labels a person
needs, and the command's refusals."""

import os
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits

import mirvo
import mirvo.plot


@pytest.fixture(scope="module")
def noisy(tmp_path_factory, examples_dir):
    path = tmp_path_factory.mktemp("plot") / "binary.fits"
    mirvo.simulate(examples_dir / "binary4.toml", path)
    return path


@pytest.fixture(scope="module")
def examples_dir():
    from conftest import EXAMPLES
    return EXAMPLES


def tables(path):
    with fits.open(path) as f:
        wave = f["OI_WAVELENGTH"].data["EFF_WAVE"].astype(float)
        return wave, {h.name: h.data.copy() for h in f[1:]}


def artist(fig, gid):
    found = [a for ax in fig.axes for a in ax.get_children() if a.get_gid() == gid]
    assert found, f"no artist {gid}"
    return found[0]


def offsets(fig, gid):
    return np.asarray(artist(fig, gid).get_offsets())


def test_panels_plot_the_file_s_values(noisy):
    wave, hdus = tables(noisy)
    fig = mirvo.plot.overview(noisy)

    vis2 = hdus["OI_VIS2"]
    u = vis2["UCOORD"][:, None] / wave[None, :] / 1e6
    v = vis2["VCOORD"][:, None] / wave[None, :] / 1e6
    np.testing.assert_allclose(offsets(fig, "uv+"), np.c_[u.ravel(), v.ravel()], rtol=1e-12)
    np.testing.assert_allclose(offsets(fig, "uv-"), -np.c_[u.ravel(), v.ravel()], rtol=1e-12)

    frequency = np.hypot(u, v)
    np.testing.assert_allclose(offsets(fig, "vis2"),
                               np.c_[frequency.ravel(), vis2["VIS2DATA"].ravel()], rtol=1e-12)

    t3 = hdus["OI_T3"]
    u1, v1, u2, v2 = (t3[c].astype(float) for c in ("U1COORD", "V1COORD", "U2COORD", "V2COORD"))
    longest = np.max([np.hypot(u1, v1), np.hypot(u2, v2), np.hypot(u1 + u2, v1 + v2)], axis=0)
    np.testing.assert_allclose(
        offsets(fig, "t3phi"),
        np.c_[(longest[:, None] / wave[None, :] / 1e6).ravel(), t3["T3PHI"].ravel()],
        rtol=1e-12)

    vis = hdus["OI_VIS"]
    lines = [line for ax in fig.axes for line in ax.get_lines()
             if str(line.get_gid()).startswith("visphi:")]
    # One line per row, grouped by baseline: every row's phases once.
    assert len(lines) == len(vis)
    unmatched = list(range(len(vis)))
    for line in lines:
        np.testing.assert_allclose(line.get_xdata(), wave * 1e6)
        row = next(r for r in unmatched if np.array_equal(line.get_ydata(), vis["VISPHI"][r]))
        names = vis["STA_INDEX"][row]
        assert line.get_gid() == "visphi:N{}-N{}".format(*names)
        unmatched.remove(row)
    assert {line.get_gid() for line in lines} == {
        "visphi:N1-N2", "visphi:N1-N3", "visphi:N1-N4", "visphi:N2-N3", "visphi:N2-N4",
        "visphi:N3-N4"}


def test_labels_and_title(noisy):
    fig = mirvo.plot.overview(noisy)
    labels = {ax.get_title(): (ax.get_xlabel(), ax.get_ylabel()) for ax in fig.axes}
    assert labels["uv coverage"] == ("u (Mλ)", "v (Mλ)")
    assert labels["squared visibility"] == ("spatial frequency (Mλ)", "V²")
    assert labels["closure phase"][1] == "closure phase (°)"
    assert labels["differential phase"] == ("wavelength (µm)", "differential phase (°)")
    assert fig._suptitle.get_text() == "HD 000001  ·  DEMO  ·  2025-04-11"


def test_model_over_noise_free_data_has_zero_residuals(tmp_path, examples_dir):
    """A noise-free simulation of a model is that model: the overlay lands on
    the points and the residuals vanish."""
    quiet = tmp_path / "quiet.toml"
    text = (examples_dir / "binary4.toml").read_text()
    quiet.write_text(text.replace('name = "DEMO"', 'name = "NONE"')
                     .replace('file = "array4.adf"', f'file = "{examples_dir / "array4.adf"}"'))
    mirvo.simulate(quiet, tmp_path / "quiet.fits")
    fig = mirvo.plot.overview(tmp_path / "quiet.fits", model=quiet)
    data, model = offsets(fig, "vis2"), offsets(fig, "vis2-model")
    np.testing.assert_allclose(model, data, atol=1e-6)
    data, model = offsets(fig, "t3phi"), offsets(fig, "t3phi-model")
    np.testing.assert_allclose(model, data, atol=1e-3)
    _, hdus = tables(tmp_path / "quiet.fits")
    residual = offsets(fig, "vis2-residual")[:, 1]
    want = ((hdus["OI_VIS2"]["VIS2DATA"].ravel() - offsets(fig, "vis2-model")[:, 1])
            / hdus["OI_VIS2"]["VIS2ERR"].ravel())
    np.testing.assert_allclose(residual, want, atol=1e-9)


def test_flagged_points_and_missing_tables(noisy, tmp_path):
    edited = tmp_path / "edited.fits"
    with fits.open(noisy) as f:
        f["OI_VIS2"].data["FLAG"][0, :] = True
        f["OI_VIS2"].data["FLAG"][3, 2] = True
        del f["OI_VIS"]
        f.writeto(edited)
    _, hdus = tables(edited)
    fig = mirvo.plot.overview(edited)
    keep = ~hdus["OI_VIS2"]["FLAG"]
    np.testing.assert_allclose(offsets(fig, "vis2")[:, 1], hdus["OI_VIS2"]["VIS2DATA"][keep])
    assert "differential phase" not in [ax.get_title() for ax in fig.axes]


@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG"), (".svg", b"<?xml"),
                                           (".pdf", b"%PDF")])
def test_program_draws_each_format(program, noisy, tmp_path, examples_dir, suffix, magic):
    out = tmp_path / f"overview{suffix}"
    done = subprocess.run([program, "plot", str(noisy), "-o", str(out), "--model",
                           str(examples_dir / "binary4.toml")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes().startswith(magic)
    assert done.stdout == f"written      {out}\n"


@pytest.mark.parametrize("args, message", [
    (["-o", "{tmp}/x.jpg"], "x.jpg: the picture's name must end in .png, .svg or .pdf"),
    (["-o", "{tmp}/x.png", "--model", "{tmp}/none.toml"], "none.toml"),
    (["-o", "{tmp}/missing-folder/x.png"], "cannot write there"),
])
def test_program_refusals(program, noisy, tmp_path, args, message):
    args = [a.format(tmp=tmp_path) for a in args]
    done = subprocess.run([program, "plot", str(noisy), *args], capture_output=True, text=True)
    assert done.returncode == 2
    assert message in done.stderr and done.stderr.count("\n") == 1
    assert not any(p.suffix in (".png", ".jpg") for p in tmp_path.iterdir())


def test_program_refuses_an_empty_picture_name(program, noisy, tmp_path):
    done = subprocess.run([program, "plot", str(noisy), "-o", ""], capture_output=True,
                          text=True, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (2, "mirvo: the picture's name (-o) is empty\n")
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("content, message", [
    ("text", "bogus.fits: "),
    # A FITS image without any interferometric table: a model image, say.
    ("image", "bogus.fits: not an OIFITS file (no OI_VIS, OI_VIS2 or OI_T3 table)"),
])
def test_not_an_oifits_file(program, tmp_path, content, message):
    bogus = tmp_path / "bogus.fits"
    if content == "text":
        bogus.write_text("not FITS at all")
    else:
        fits.PrimaryHDU(np.ones((8, 8), dtype=np.float32)).writeto(bogus)
    done = subprocess.run([program, "plot", str(bogus), "-o", str(tmp_path / "x.png")],
                          capture_output=True, text=True)
    assert done.returncode == 2 and done.stderr.startswith("mirvo: ")
    assert message in done.stderr and done.stderr.count("\n") == 1
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("python, message", [
    (sys.executable, "plot needs the mirvo Python package in"),
    ("/nonexistent/python3", "plot: cannot start /nonexistent/python3"),
])
def test_program_without_the_package(program, noisy, tmp_path, python, message):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["MIRVO_PYTHON"] = python
    done = subprocess.run([program, "plot", str(noisy), "-o", str(tmp_path / "x.png")],
                          capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith("mirvo: " + message) and done.stderr.count("\n") == 1
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("umask", [0o022, 0o027, 0o077, 0o002])
def test_program_s_picture_has_the_usual_permissions(program, noisy, tmp_path, umask):
    # Replacing an older picture gives the same mode as writing a new one.
    out = tmp_path / "overview.png"
    out.write_bytes(b"old")
    out.chmod(0o600)
    done = subprocess.run([program, "plot", str(noisy), "-o", str(out)], capture_output=True,
                          text=True, preexec_fn=lambda: os.umask(umask))
    assert done.returncode == 0, done.stderr
    assert out.stat().st_mode & 0o7777 == 0o666 & ~umask
    assert [p.name for p in tmp_path.iterdir()] == ["overview.png"]


def panel(fig, title):
    return next(ax for ax in fig.axes if ax.get_title() == title)


def test_error_bars_wider_than_the_axis_are_left_out(noisy, tmp_path):
    # V2ERR = 1 is what a noise-free file carries: a bar from -1 to +1 over
    # an axis from 0 to 1 would hide every point.
    edited = tmp_path / "edited.fits"
    with fits.open(noisy) as f:
        f["OI_VIS2"].data["VIS2ERR"][0, :] = 1.0
        f["OI_VIS2"].data["VIS2ERR"][1, :] = 0.6
        f["OI_VIS2"].data["VIS2ERR"][2, :] = 0.3  # long, but still inside the axis
        f.writeto(edited)
    fig = mirvo.plot.overview(edited)
    notes = [t.get_text() for t in panel(fig, "squared visibility").texts]
    assert notes == ["12 error bars (±σ) wider than the axis not drawn"]
    assert not [t.get_text() for t in panel(fig, "closure phase").texts]


@pytest.mark.parametrize("fluxes, label", [
    ((0.8, 0.2), "model"),
    ((1.0, 0.05), "model (fluxes add up to 1.05; normalised to 1)"),
])
def test_model_label_says_when_fluxes_are_normalised(noisy, fluxes, label):
    model = mirvo.Model([{"kind": "disk", "diameter": 1.0, "flux": fluxes[0]},
                         {"kind": "point", "flux": fluxes[1], "x": 3.0}])
    fig = mirvo.plot.overview(noisy, model)
    legend = panel(fig, "squared visibility").get_legend()
    assert [t.get_text() for t in legend.get_texts()] == [label]
    chi2 = [t.get_text() for t in panel(fig, "V² residuals").texts]
    assert len(chi2) == 1 and chi2[0].endswith("(180 points)")


def colour_bars(fig):
    return [ax for ax in fig.axes if ax.get_ylabel() == "wavelength (µm)"]


def test_one_wavelength_is_named_instead_of_a_colour_bar(tmp_path, examples_dir):
    from test_run import observation
    path = tmp_path / "one.fits"
    mirvo.simulate(observation(examples_dir, spectrum={"ref_wavelength": 2.2, "step": 0.0,
                                                        "channels": 1}), path)
    fig = mirvo.plot.overview(path)
    assert not colour_bars(fig)
    assert [t.get_text() for t in panel(fig, "uv coverage").texts] == ["λ = 2.2 µm"]


def test_differential_phases_carry_their_error_bars(noisy):
    _, hdus = tables(noisy)
    fig = mirvo.plot.overview(noisy)
    assert len(colour_bars(fig)) == 1
    # Every point's bar spans -sigma to +sigma, in the panel of its line.
    bars = panel(fig, "differential phase").containers
    lengths = sorted(seg[1, 1] - seg[0, 1] for c in bars for seg in c.lines[2][0].get_segments())
    np.testing.assert_allclose(lengths, sorted(2 * hdus["OI_VIS"]["VISPHIERR"].ravel()),
                               rtol=1e-9)


# ---- real files: several targets, instruments, phase kinds, many baselines

def real_night(path, *, targets=((1, "HD 1"),), phityp="differential", stations=3,
               instruments=("SCI",), phase=None):
    from real_files import Night, dispersion_law, t3_table, vis2_table, vis_table, write_oifits
    xyz = [(30.0 * k, 17.0 * k * k % 70, 0.0) for k in range(stations)]
    array = [(f"S{k}", k + 1, xyz[k]) for k in range(stations)]
    tables, waves = [], {}
    for n, insname in enumerate(instruments):
        channels = 7 + 4 * n
        waves[insname] = dispersion_law(channels)
        for k, (target_id, _) in enumerate(targets):
            night = Night(insname, "ARR", [s[1] for s in array], xyz,
                          [59000.1 + k + 0.01 * n, 59000.2 + k], target_id, channels)
            tables += [vis2_table(insname, "ARR", night.vis2_rows()),
                       t3_table(insname, "ARR", night.t3_rows()),
                       vis_table(insname, "ARR", night.vis_rows(
                           phase if phase is not None else np.linspace(-20, 20, channels)),
                           phityp=phityp)]
    return write_oifits(path, targets=[(i, name, 10.0, -20.0) for i, name in targets],
                        arrays={"ARR": array}, wavelengths=waves, tables=tables)


def point_count(fig, gid):
    return sum(len(a.get_offsets()) for ax in fig.axes for a in ax.get_children()
               if a.get_gid() is not None and a.get_gid().split(":")[0] == gid)


def test_one_target_per_figure_by_name(tmp_path, program):
    path = real_night(tmp_path / "three.fits",
                      targets=((1, "HD 1"), (2, "Vega"), (3, "hd 1 ")))
    with pytest.raises(mirvo.Error, match=r"rows of 2 targets, 'HD 1' \(TARGET_IDs 1, 3\), "
                                          r"'Vega' \(TARGET_ID 2\); choose one with --target"):
        mirvo.plot.overview(path)
    # Rows of one name are one target: both nights of HD 1.
    fig = mirvo.plot.overview(path, target="hd 1")
    assert point_count(fig, "vis2") == 2 * 3 * 2 * 7
    assert "HD 1" in fig._suptitle.get_text() and "Vega" not in fig._suptitle.get_text()
    assert point_count(mirvo.plot.overview(path, target=2), "vis2") == 3 * 2 * 7
    done = subprocess.run([program, "plot", path, "-o", tmp_path / "night.png", "--all-targets"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "night-HD_1.png").exists() and (tmp_path / "night-Vega.png").exists()
    assert not (tmp_path / "night.png").exists()
    refused = subprocess.run([program, "plot", path, "-o", tmp_path / "x.png"],
                             capture_output=True, text=True)
    assert refused.returncode == 2 and "choose one with --target" in refused.stderr
    assert refused.stderr.count("\n") == 1


def test_instruments_are_told_apart_and_several_files_drawn_together(tmp_path):
    path = real_night(tmp_path / "two.fits", instruments=("SCI", "FT"))
    fig = mirvo.plot.overview(path)
    uv, vis2 = fig.axes[0], fig.axes[1]
    markers = {a.get_gid() for a in vis2.get_children() if a.get_gid()
               and a.get_gid().startswith("vis2")}
    assert {"vis2", "vis2:s"} <= markers
    legend = uv.get_legend()
    assert legend is not None and [t.get_text() for t in legend.get_texts()] == ["SCI", "FT"]
    other = real_night(tmp_path / "other.fits")
    both = mirvo.plot.overview([mirvo.read(path), other])
    assert point_count(both, "vis2") == point_count(fig, "vis2") + 3 * 2 * 7
    # A long title wraps rather than run off the figure.
    many = real_night(tmp_path / "many.fits",
                      instruments=tuple(f"INSTRUMENT_NUMBER_{k}" for k in range(6)))
    assert "\n" in mirvo.plot.overview(many)._suptitle.get_text()


def phase_axes(fig):
    return next(ax for ax in fig.axes if "phase" in ax.get_title()
                and "closure" not in ax.get_title())


@pytest.mark.parametrize("phityp, title", [("absolute", "absolute phase"),
                                           ("differential", "differential phase")])
def test_oi_vis_phases_are_drawn_by_their_kind(tmp_path, phityp, title):
    fig = mirvo.plot.overview(real_night(tmp_path / "p.fits", phityp=phityp))
    assert phase_axes(fig).get_title() == title


def test_many_baselines_without_lines_across_the_wrap_or_a_legend(tmp_path):
    # Seven telescopes: 21 baselines; the phases cross +-180 degrees.
    phase = np.array([150.0, 170.0, -175.0, -160.0, -150.0, 170.0, 175.0])
    fig = mirvo.plot.overview(real_night(tmp_path / "seven.fits", stations=7, phase=phase))
    ax = phase_axes(fig)
    assert ax.get_legend() is None
    assert any(t.get_text() == "21 baselines" for t in ax.texts)
    lines = [a for a in ax.get_lines() if (a.get_gid() or "").startswith("visphi:")]
    assert lines and all(a.get_linestyle() == "None" for a in lines)
    few = mirvo.plot.overview(real_night(tmp_path / "three.fits", phase=phase))
    line = next(a for a in phase_axes(few).get_lines()
                if (a.get_gid() or "").startswith("visphi:"))
    # A break (NaN) where the phase wraps, none elsewhere.
    assert np.count_nonzero(np.isnan(line.get_ydata())) == 2


def test_log_axis_for_v2(tmp_path, program):
    path = real_night(tmp_path / "l.fits")
    fig = mirvo.plot.overview(path, log=True)
    assert fig.axes[1].get_yscale() == "log"
    done = subprocess.run([program, "plot", path, "-o", tmp_path / "l.png", "--log"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


# ---- dense files: density instead of single points, said on the figure

def dense_night(path, examples_dir, times, channels=100):
    """The noisy binary on four stations (6 baselines, 3 closures) at
    `times` hour angles and `channels` channels."""
    from test_run import observation
    mirvo.simulate(observation(examples_dir, spectrum={"step": 0.004, "channels": channels},
                               observation={"hour_angles": {"start": -2.0, "stop": 2.0,
                                                            "step": 4.0 / (times - 1)}}),
                   path)
    return path


def density_notes(fig):
    return {ax.get_title(): t.get_text() for ax in fig.axes for t in ax.texts
            if "density" in t.get_text() or "mean wavelength" in t.get_text()}


def spaced(n):
    return f"{n:,}".replace(",", " ")


@pytest.mark.parametrize("times, dense", [
    # 19 800 V² and OI_VIS points, 9 900 closure phases: every point and bar.
    (33, set()),
    # 24 000 V² and OI_VIS points as density; the 12 000 closure phases keep
    # their points and bars, and the uv plane its 24 000 points.
    (40, {"squared visibility", "differential phase"}),
    # 102 000 uv points: cells coloured by wavelength.
    (170, {"uv coverage", "squared visibility", "closure phase", "differential phase"}),
])
def test_panels_of_many_points_are_drawn_as_density_and_say_so(tmp_path, examples_dir, times,
                                                               dense):
    path = dense_night(tmp_path / "night.fits", examples_dir, times)
    _, hdus = tables(path)
    valid = {"squared visibility": ("vis2", np.count_nonzero(~hdus["OI_VIS2"]["FLAG"])),
             "closure phase": ("t3phi", np.count_nonzero(~hdus["OI_T3"]["FLAG"])),
             "differential phase": ("visphi", np.count_nonzero(~hdus["OI_VIS"]["FLAG"]))}
    assert valid["squared visibility"][1] == 6 * times * 100
    fig = mirvo.plot.overview(path)
    notes = density_notes(fig)
    assert set(notes) == dense
    uv_points = hdus["OI_VIS2"]["FLAG"].size
    for title, text in notes.items():
        n = uv_points if title == "uv coverage" else valid[title][1]
        assert text.startswith(f"{spaced(n)} points"), text
    for title, (gid, n) in valid.items():
        ax = panel(fig, title)
        if title in dense:
            mesh = next(a for a in ax.get_children() if a.get_gid() == gid + "-density")
            assert mesh.get_array().sum() == n
            assert not ax.containers and "error bars not drawn" in notes[title]
        elif gid == "visphi":
            assert sum(line.get_xdata().size for line in ax.get_lines()
                       if str(line.get_gid()).startswith("visphi:")) == n
        else:
            assert len(offsets(fig, gid)) == n
            segments = ax.containers[0].lines[2][0].get_segments()
            assert len(segments) == n
    if "uv coverage" not in dense:
        assert len(offsets(fig, "uv+")) == uv_points


def test_outliers_of_a_dense_panel_stay_visible(tmp_path, examples_dir):
    """Three V² far from the others are drawn as points of their own, on
    the panel and among the residuals, and the residuals' chi2 counts every
    point."""
    path = dense_night(tmp_path / "night.fits", examples_dir, 40)
    edited = tmp_path / "outliers.fits"
    places = [(3, 10, -0.3), (100, 50, -0.2), (200, 99, 1.6)]
    with fits.open(path) as f:
        for row, channel, value in places:
            f["OI_VIS2"].data["VIS2DATA"][row, channel] = value
        f.writeto(edited)
    wave, hdus = tables(edited)
    vis2 = hdus["OI_VIS2"]
    frequency = np.hypot(vis2["UCOORD"], vis2["VCOORD"])[:, None] / wave[None, :] / 1e6
    model = mirvo.Model([{"kind": "binary", "ratio": 0.3, "separation": 4.0, "pa": 40.0}])
    fig = mirvo.plot.overview(edited, model)
    drawn = offsets(fig, "vis2")
    residuals = offsets(fig, "vis2-residual")
    for row, channel, value in places:
        assert np.any(np.all(np.isclose(drawn, [frequency[row, channel], value], rtol=1e-12),
                             axis=1)), (row, channel)
        assert np.any(np.isclose(residuals[:, 0], frequency[row, channel], rtol=1e-12)
                      & (np.abs(residuals[:, 1]) > 10))
    ax = panel(fig, "squared visibility")
    low, high = ax.get_ylim()
    assert low < -0.3 and high > 1.6
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["model (outline of its values)"]
    chi2 = [t.get_text() for t in panel(fig, "V² residuals").texts if "χ²" in t.get_text()]
    assert len(chi2) == 1 and chi2[0].endswith(f"({vis2['FLAG'].size} points)")
    assert "V² residuals" in density_notes(fig)


def test_phases_of_many_rows_are_one_line_per_baseline(tmp_path, examples_dir):
    """1 020 rows of three channels: every row's phases and bars, on one line
    per baseline broken between rows, instead of an artist per row."""
    path = dense_night(tmp_path / "rows.fits", examples_dir, 170, channels=3)
    _, hdus = tables(path)
    vis = hdus["OI_VIS"]
    assert len(vis) == 1020
    ax = phase_axes(mirvo.plot.overview(path))
    lines = [a for a in ax.get_lines() if (a.get_gid() or "").startswith("visphi:")]
    assert len(lines) == 6
    drawn = np.concatenate([line.get_ydata() for line in lines])
    # One break (NaN) after each row.
    assert np.count_nonzero(np.isnan(drawn)) == len(vis)
    np.testing.assert_array_equal(np.sort(drawn[~np.isnan(drawn)]), np.sort(vis["VISPHI"].ravel()))
    lengths = np.concatenate([[s[1, 1] - s[0, 1] for s in c.lines[2][0].get_segments()]
                              for c in ax.containers])
    np.testing.assert_allclose(np.sort(lengths), np.sort(2 * vis["VISPHIERR"].ravel()), rtol=1e-9)


def test_dense_phases_of_few_channels_are_a_column_per_channel(tmp_path, examples_dir):
    # 24 000 rows of 5 channels: a column of cells over each wavelength, not
    # a line of cells two pixels wide.
    path = dense_night(tmp_path / "rows.fits", examples_dir, 4000, channels=5)
    wave, hdus = tables(path)
    ax = phase_axes(mirvo.plot.overview(path))
    mesh = next(a for a in ax.get_children() if a.get_gid() == "visphi-density")
    corners = mesh.get_coordinates()
    counts = np.ma.asarray(mesh.get_array()).reshape(corners.shape[0] - 1, -1)
    assert counts.shape[1] == 2 * 5 - 1 and np.all(np.ma.getmaskarray(counts)[:, 1::2])
    np.testing.assert_array_equal(counts[:, ::2].sum(axis=0),
                                  np.count_nonzero(~hdus["OI_VIS"]["FLAG"], axis=0))
    # Each column is centred on its channel's wavelength.
    edges = corners[0, :, 0]
    np.testing.assert_allclose((edges[0::2] + edges[1::2]) / 2, wave * 1e6, rtol=1e-12)
    low, high = ax.get_xlim()
    assert low < edges[0] and high > edges[-1]


def test_dense_v2_on_a_log_axis_and_as_a_vector_picture(tmp_path, examples_dir):
    import io
    path = dense_night(tmp_path / "night.fits", examples_dir, 40)
    fig = mirvo.plot.overview(path, log=True)
    ax = panel(fig, "squared visibility")
    assert ax.get_yscale() == "log"
    mesh = next(a for a in ax.get_children() if a.get_gid() == "vis2-density")
    rows = mesh.get_coordinates()[:, 0, 1]
    # Cells of equal height on the logarithmic axis.
    np.testing.assert_allclose(rows[1:] / rows[:-1], rows[1] / rows[0], rtol=1e-9)
    np.testing.assert_allclose([rows[0], rows[-1]], ax.get_ylim(), rtol=1e-12)
    # Each dense panel's cells go into an SVG as one picture, not as some
    # ten thousand shapes.
    out = io.BytesIO()
    fig.savefig(out, format="svg")
    assert out.getvalue().count(b"<image") >= len(density_notes(fig)) == 2


@pytest.mark.parametrize("grid, x, y, cell", [
    # 10 x 4 cells over [0, 10] x [0, 1]: row by row from the bottom.
    (((0, 10), (0, 1), False, (10, 4)), 0.0, 0.0, 0),
    (((0, 10), (0, 1), False, (10, 4)), 5.0, 0.5, 2 * 10 + 5),
    (((0, 10), (0, 1), False, (10, 4)), 9.99, 0.26, 1 * 10 + 9),
    # The upper edges belong to the last cells.
    (((0, 10), (0, 1), False, (10, 4)), 10.0, 1.0, 3 * 10 + 9),
    (((0, 10), (0, 1), False, (10, 4)), -0.01, 0.5, -1),
    (((0, 10), (0, 1), False, (10, 4)), 5.0, 1.01, -1),
    (((0, 10), (0, 1), False, (10, 4)), 5.0, np.nan, -1),
    # Two decades, one cell each: 0.1 starts the second.
    (((0, 10), (0.01, 1), True, (10, 2)), 0.5, 0.1, 10),
    (((0, 10), (0.01, 1), True, (10, 2)), 0.5, 0.099, 0),
    (((0, 10), (0.01, 1), True, (10, 2)), 0.5, 0.0, -1),
    (((0, 10), (0.01, 1), True, (10, 2)), 0.5, -0.5, -1),
])
def test_density_cells(grid, x, y, cell):
    from mirvo import _dense
    xlimits, ylimits, log, cells = grid
    found = _dense.Grid(xlimits, ylimits, log, cells).cells(np.array([x]), np.array([y]))
    assert found.tolist() == [cell]
