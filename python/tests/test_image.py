"""Image components: arrays and FITS files against analytic components and
independent formulas, cubes with their spectrum, and refusals."""

import math
import subprocess
import sys

import numpy as np
import pytest
from astropy.io import fits
from scipy import special

import mirvo

MAS = math.pi / (180 * 3600 * 1000)  # radians
WAVELENGTH = 2.2e-6
U = np.array([0.0, 12.0, 47.0, -80.0, 120.0])
V = np.array([0.0, 5.0, -33.0, 61.0, 20.0])


def frequency(u, v, wavelength=WAVELENGTH):
    """Spatial frequency in cycles per milliarcsecond."""
    return np.asarray(u) / wavelength * MAS, np.asarray(v) / wavelength * MAS


def point(x, y, u=U, v=V, wavelength=WAVELENGTH):
    fu, fv = frequency(u, v, wavelength)
    return np.exp(-2j * math.pi * (fu * x + fv * y))


def write_fits(path, data, header):
    fits.PrimaryHDU(np.asarray(data, dtype=np.float32), fits.Header(header)).writeto(path)
    return path


# Column i runs towards west with a scalar scale, row j towards north.
@pytest.mark.parametrize("column, row, east, north", [
    (16, 16, 0.0, 0.0), (12, 16, 0.4, 0.0), (19, 16, -0.3, 0.0), (16, 21, 0.0, 0.5),
    (10, 13, 0.6, -0.3)])
def test_array_point_is_an_offset_point(column, row, east, north):
    pixels = np.zeros((32, 33))
    pixels[row, column] = 2.0
    image = mirvo.Image(pixels, 0.1, reference=(16, 16))
    np.testing.assert_allclose(image.visibility(U, V, WAVELENGTH), point(east, north),
                               rtol=0, atol=1e-9)
    np.testing.assert_allclose(mirvo.Model([image]).visibility(U, V, WAVELENGTH),
                               mirvo.Model([{"kind": "point", "x": east, "y": north}])
                               .visibility(U, V, WAVELENGTH), rtol=0, atol=1e-9)


def test_fits_file_as_astropy_writes_it(tmp_path):
    pixels = np.zeros((20, 24))
    pixels[10, 8] = 1.0   # 4 pixels east of the reference pixel (column 12)
    pixels[14, 12] = 0.5  # 4 pixels north
    path = write_fits(tmp_path / "model.fits", pixels,
                      {"CDELT1": -0.25 / 3.6e6, "CDELT2": 0.25 / 3.6e6, "CRPIX1": 13.0,
                       "CRPIX2": 11.0})
    want = (point(1.0, 0.0) + 0.5 * point(0.0, 1.0)) / 1.5
    from_file = mirvo.Image.from_fits(path)
    assert from_file.scale == pytest.approx((-0.25, 0.25))
    assert from_file.reference == (12.0, 10.0)
    np.testing.assert_allclose(from_file.visibility(U, V, WAVELENGTH), want, atol=1e-7)
    from_array = mirvo.Image(pixels, 0.25, reference=(12, 10))
    np.testing.assert_allclose(from_array.visibility(U, V, WAVELENGTH), want, atol=1e-7)
    # As a dict, and from an observation file beside the image.
    model = mirvo.Model([{"kind": "image", "file": str(path), "transform": "direct"}])
    np.testing.assert_allclose(model.visibility(U, V, WAVELENGTH), want, atol=1e-7)
    toml = tmp_path / "model.toml"
    toml.write_text('[[source]]\nkind = "image"\nfile = "model.fits"\nx = "1 mas"\n')
    shifted = mirvo.Model.from_toml(toml)
    np.testing.assert_allclose(shifted.visibility(U, V, WAVELENGTH), want * point(1.0, 0.0),
                               atol=1e-7)
    assert shifted.components[0]["file"] == str(path)
    assert mirvo.Model.from_toml(toml) == shifted


def test_image_adds_up_with_analytic_components():
    pixels = np.zeros((15, 15))
    pixels[7, 7] = 1.0
    pixels[7, 4] = 1.0  # 0.6 mas east
    model = mirvo.Model([{"kind": "disk", "diameter": 2.0, "flux": 3.0},
                         {"kind": "image", "image": pixels, "pixel_scale": 0.2, "flux": 1.0,
                          "x": -1.0, "y": 0.5}])
    fu, fv = frequency(U, V)
    x = math.pi * 2.0 * np.hypot(fu, fv)
    disk = np.where(x > 0, 2 * special.j1(x) / np.where(x > 0, x, 1), 1.0)
    pair = (point(-1.0, 0.5) + point(-0.4, 0.5)) / 2
    np.testing.assert_allclose(model.visibility(U, V, WAVELENGTH), (3 * disk + pair) / 4,
                               atol=2e-7)
    assert model.parameters == ("source[1].x", "source[1].y", "source[1].flux",
                                "source[1].diameter")
    copy = model.with_values([0.5, 0.0, 3.0, 2.0])
    assert copy.components[1]["x"] == -1.0 and copy.components[0]["x"] == 0.5


def test_cube_keeps_its_spectrum():
    pixels = np.zeros((3, 5, 5))
    pixels[:, 2, 2] = [1.0, 3.0, 1.0]  # the line in the middle plane
    pixels[1, 2, 0] = 1.0              # and, in the line, a spot 2 pixels east
    cube = mirvo.Image(pixels, 0.5, wavelengths=[2.0e-6, 2.1e-6, 2.2e-6])
    # Plane totals 1, 4, 1: mean 2.
    np.testing.assert_allclose(cube.relative_flux([2.0e-6, 2.05e-6, 2.1e-6]), [0.5, 1.25, 2.0])
    model = mirvo.Model([cube, {"kind": "point", "flux": 1.0}])
    u, v = np.array([30.0]), np.array([10.0])
    for wavelength, weight, spot in [(2.0e-6, 0.5, 0.0), (2.1e-6, 2.0, 0.25)]:
        image = weight * ((1 - spot) * point(0, 0, u, v, wavelength)
                          + spot * point(1.0, 0, u, v, wavelength))
        want = (image + point(0, 0, u, v, wavelength)) / (weight + 1)
        np.testing.assert_allclose(model.visibility(u, v, wavelength), want, atol=1e-9)
    with pytest.raises(mirvo.Error, match=r"image: the wavelength 2\.3 um is outside the "
                                          r"cube's planes \(2 to 2\.2 um\)"):
        model.visibility(u, v, 2.3e-6)


@pytest.mark.parametrize("make, message", [
    (lambda: mirvo.Image([[1.0, -1.0]], 0.1), r"image: pixel \(2, 1\) is negative"),
    (lambda: mirvo.Image([[0.0, np.nan]], 0.1), r"image: pixel \(2, 1\) is not a number"),
    (lambda: mirvo.Image(np.zeros((2, 2)), 0.1), "every pixel is 0"),
    (lambda: mirvo.Image(np.ones(4), 0.1), "must be a 2-D array"),
    (lambda: mirvo.Image(np.ones((2, 2)), 0.0), "the pixel scale must be above 0"),
    (lambda: mirvo.Image(np.ones((2, 2, 2)), 0.1, wavelengths=[1e-6]),
     "a cube of 2 planes needs 2 wavelengths, not 1"),
    (lambda: mirvo.Image(np.ones((2, 2)), 0.1, transform="nufft"), "transform must be"),
    (lambda: mirvo.Model([{"kind": "image", "image": np.ones((2, 2))}]),
     r"missing key 'source\[1\].pixel_scale'"),
    (lambda: mirvo.Model([{"kind": "image", "image": np.ones((2, 2)), "pixel_scale": 1,
                           "file": "x.fits"}]), r"unknown key 'source\[1\].file'"),
    (lambda: mirvo.Model([{"kind": "image"}]), r"missing key 'source\[1\].file'"),
    (lambda: mirvo.Model([{"kind": "image", "file": "/no/such.fits"}]),
     r"/no/such\.fits: no such file"),
])
def test_refusals(make, message):
    with pytest.raises(mirvo.Error, match=message):
        make()


def test_what_images_do_not_have(tmp_path):
    array = mirvo.Model([mirvo.Image(np.ones((3, 3)), 0.1)])
    with pytest.raises(mirvo.Error, match="derivatives are computed for analytic components"):
        array.derivatives(U, V, WAVELENGTH)
    with pytest.raises(mirvo.Error, match="cannot be written to an observation file"):
        array.to_toml()
    with pytest.raises(mirvo.Error, match=r"source\[1\] is an image; image components cannot be "
                                          r"fitted \(a fit takes analytic components only\)"):
        mirvo.fit(tmp_path / "unread.fits",
                  mirvo.Model([array._components[0], {"kind": "disk", "diameter": 1.0}]),
                  free=["source[2].diameter"])
    path = write_fits(tmp_path / "m.fits", np.ones((3, 3)), {})
    from_file = mirvo.Model([{"kind": "image", "file": str(path), "pixel_scale": 0.3,
                              "flux": 2.0}])
    text = from_file.to_toml()
    assert 'kind = "image"' in text and "pixel_scale = 0.3" in text
    (tmp_path / "again.toml").write_text(text)
    assert mirvo.Model.from_toml(tmp_path / "again.toml") == from_file


def test_simulated_file_matches_the_model(tmp_path, examples):
    """The program's simulation of the bundled cube example, without noise,
    against the package's model on the file's own baselines: the program
    keeps the fluxes as given (1.05 here) as the zero-spacing visibility."""
    text = (examples / "spotted6.toml").read_text()
    assert "flux = 0.95" in text
    text = text.replace("flux = 0.95", "flux = 1.0")
    text = text.replace('name = "DEMO"', 'name = "NONE"')
    text = text.replace('"array6.adf"', f'"{examples / "array6.adf"}"')
    text = text.replace('"spotted_star.fits"', f'"{examples / "spotted_star.fits"}"')
    observation = tmp_path / "spotted.toml"
    observation.write_text(text)
    out = tmp_path / "spotted.fits"
    mirvo.simulate(observation, out)
    vis2 = mirvo.read(out).vis2[0]
    model = mirvo.Model.from_toml(observation)
    want = np.abs(model.visibility(vis2.ucoord[:, None], vis2.vcoord[:, None],
                                   vis2.eff_wave[None, :])) ** 2 * 1.05 ** 2
    np.testing.assert_allclose(vis2.vis2data, want, rtol=1e-5, atol=1e-6)


def test_bundled_cube_is_what_its_script_makes(tmp_path, examples):
    """examples/spotted_star.fits is remade by scripts/make_example_image.py:
    the two stay the same cube, header included."""
    script = examples.parent / "scripts" / "make_example_image.py"
    made = tmp_path / "made.fits"
    subprocess.run([sys.executable, str(script), str(made)], check=True, capture_output=True)
    with fits.open(made) as new, fits.open(examples / "spotted_star.fits") as bundled:
        np.testing.assert_array_equal(new[0].data, bundled[0].data)
        for key in ("CDELT1", "CDELT2", "CRPIX1", "CRPIX2", "CTYPE3", "CRVAL3", "CDELT3", "CRPIX3"):
            assert new[0].header[key] == bundled[0].header[key], key
