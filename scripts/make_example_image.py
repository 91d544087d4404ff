#!/usr/bin/python3
"""Writes examples/spotted_star.fits, the model cube of examples/spotted6.toml.

A limb-darkened star 3 mas across with a hot spot 0.8 mas east and 0.5 mas
north of its centre. The spot shines in an emission line at 2.2 um, so that
the cube's planes differ: the spot is three times brighter at the line's
centre than in the continuum, and the differential phases of a simulated
observation show the line.

Axes as FITS images of the sky have them: east to the left (CDELT1 < 0),
north up, the reference pixel at the star's centre, the third axis in
wavelength (CTYPE3 = 'WAVE', metres).

    /usr/bin/python3 scripts/make_example_image.py [OUTPUT]
"""
import sys
from pathlib import Path

import numpy as np
from astropy.io import fits

SIDE = 40  # pixels per axis
PIXEL = 0.15  # mas
STEP = 0.05e-6  # m
WAVELENGTHS = 2.0e-6 + STEP * np.arange(9)  # 2.0 to 2.4 um
STAR_DIAMETER = 3.0  # mas
LIMB_DARKENING = 0.4  # linear law: 1 - u (1 - mu)
SPOT = (0.8, 0.5, 0.3)  # east, north, radius (mas)
LINE = (2.2e-6, 0.04e-6)  # centre, width (m)


def cube():
    # Pixel centres, offsets from the reference pixel (0-based index 20).
    index = np.arange(SIDE) - SIDE // 2
    east = -index * PIXEL  # CDELT1 < 0: east towards lower i
    north = index * PIXEL
    x, y = np.meshgrid(east, north)  # [j, i]
    r2 = (x**2 + y**2) / (STAR_DIAMETER / 2) ** 2
    mu = np.sqrt(np.clip(1.0 - r2, 0.0, None))
    star = np.where(r2 < 1.0, 1.0 - LIMB_DARKENING * (1.0 - mu), 0.0)
    spot = ((x - SPOT[0]) ** 2 + (y - SPOT[1]) ** 2 < SPOT[2] ** 2) & (r2 < 1.0)
    planes = []
    for wavelength in WAVELENGTHS:
        contrast = 1.0 + 2.0 * np.exp(-(((wavelength - LINE[0]) / LINE[1]) ** 2))
        planes.append(star + spot * 1.5 * contrast)
    return np.array(planes, dtype=np.float32)  # [k, j, i]


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return
    if len(sys.argv) > 2 or (len(sys.argv) > 1 and sys.argv[1].startswith("-")):
        sys.exit(f"make_example_image.py: takes one output file name, not {' '.join(sys.argv[1:])}")
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "examples" / "spotted_star.fits")
    header = fits.Header()
    header["CTYPE1"] = "RA---SIN"
    header["CDELT1"] = (-PIXEL / 3.6e6, "deg per pixel; east to the left")
    header["CRPIX1"] = SIDE // 2 + 1.0
    header["CRVAL1"] = 0.0
    header["CTYPE2"] = "DEC--SIN"
    header["CDELT2"] = (PIXEL / 3.6e6, "deg per pixel")
    header["CRPIX2"] = SIDE // 2 + 1.0
    header["CRVAL2"] = 0.0
    header["CTYPE3"] = "WAVE"
    header["CUNIT3"] = "m"
    header["CRVAL3"] = 2.0e-6
    header["CDELT3"] = STEP
    header["CRPIX3"] = 1.0
    header["BUNIT"] = "arbitrary"
    header["OBJECT"] = "spotted star"
    fits.PrimaryHDU(cube(), header).writeto(out, overwrite=True)
    print(f"written {out}")


if __name__ == "__main__":
    main()
