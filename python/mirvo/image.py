"""Model images and image cubes as source components."""

import numbers

import numpy as np

from . import _mirvo
from ._errors import Error, points
from ._units import check_wavelength

TRANSFORMS = ("auto", "direct", "fft")


class Image:
    """A model image or image cube as a source component.

    Every pixel is a point at its centre; the visibility has the sign and
    orientation of the analytic components, so an image of a point k pixels
    east of the reference pixel gives the visibility of a ``point`` at
    ``x = k * pixel_scale``. A 2-D image is normalised to a total of 1, a
    cube by the mean of its planes' totals (it keeps its spectrum), and a
    cube is interpolated linearly in wavelength between its planes.

    Parameters
    ----------
    pixels : array_like
        Intensities, ``(ny, nx)`` or a cube ``(planes, ny, nx)``, laid out as
        ``astropy.io.fits`` gives a FITS image: the last axis runs along the
        file's first axis. Negative and NaN values are refused.
    pixel_scale : float or (float, float)
        Milliarcseconds per pixel. A number puts east to the left (towards
        lower column index) and north up, as the sky is usually shown; a
        pair ``(dx, dy)`` gives the signed scale of each axis as CDELT1 and
        CDELT2 would (``dx > 0``: east to the right).
    flux : float, optional
        The image's flux (mean flux for a cube) among the model's
        components. Default 1.
    x, y : float, optional
        Offset of the reference pixel towards east and north,
        milliarcseconds. Default 0.
    reference : (float, float), optional
        Reference pixel (column, row), counted from 0. Default: the centre,
        ``((nx - 1) / 2, (ny - 1) / 2)``.
    wavelengths : array_like, optional
        Wavelength of every plane of a cube, metres, increasing.
    transform : {"auto", "direct", "fft"}, optional
        The exact sum over pixels, the FFT path (within 1e-9 of the image
        total of it), or whichever costs less (default).

    Raises
    ------
    mirvo.Error
        For pixels or a scale that cannot make a model image.

    Examples
    --------
    >>> spot = np.zeros((32, 32)); spot[16, 12] = 1.0
    >>> image = mirvo.Image(spot, 0.1)            # 0.4 mas east of the centre
    >>> model = mirvo.Model([image, {"kind": "disk", "diameter": 2.0}])
    """

    def __init__(self, pixels, pixel_scale, *, flux=1.0, x=0.0, y=0.0, reference=None,
                 wavelengths=None, transform="auto"):
        pixels = np.asarray(pixels, dtype=float)
        if pixels.ndim not in (2, 3):
            raise Error("image: the pixels must be a 2-D array (ny, nx) or a cube "
                        "(planes, ny, nx)")
        if isinstance(pixel_scale, numbers.Real):
            dx, dy = -float(pixel_scale), float(pixel_scale)
            if not pixel_scale > 0:
                raise Error(f"image: the pixel scale must be above 0, not {pixel_scale}")
        else:
            dx, dy = (float(s) for s in pixel_scale)
        ny, nx = pixels.shape[-2:]
        ref_x, ref_y = ((nx - 1) / 2, (ny - 1) / 2) if reference is None else reference
        wavelengths = np.asarray([] if wavelengths is None else wavelengths, dtype=float)
        compiled = _mirvo.CompiledImage.make(pixels, dx, dy, float(ref_x), float(ref_y),
                                             wavelengths.ravel(), "image")
        self._set(compiled, None, flux, x, y, None, transform)

    @classmethod
    def from_fits(cls, path, *, flux=1.0, x=0.0, y=0.0, pixel_scale=None, transform="auto"):
        """The image or cube of a FITS file, read as the program reads it.

        The primary image or, when that is empty, the first image extension;
        the scale from CDELT1/CDELT2 or a CD matrix without rotation (or
        `pixel_scale`, mas, which replaces it), the reference pixel from
        CRPIX1/CRPIX2, a cube's wavelengths from its third axis (CTYPE3
        WAVE, AWAV or FREQ).
        """
        image = cls.__new__(cls)
        compiled = _mirvo.CompiledImage.read(str(path), pixel_scale)
        image._set(compiled, str(path), flux, x, y, pixel_scale, transform)
        return image

    def _set(self, compiled, file, flux, x, y, pixel_scale, transform):
        if transform not in TRANSFORMS:
            raise Error(f"image: transform must be \"auto\", \"direct\" or \"fft\", "
                        f"not {transform!r}")
        if not flux >= 0:
            raise Error(f"image: the flux must not be negative, not {flux}")
        self._compiled = compiled
        self.file = file
        self.flux = float(flux)
        self.x = float(x)
        self.y = float(y)
        self._pixel_scale = pixel_scale
        self.transform = transform

    @property
    def pixels(self):
        """The normalised pixels, ``(ny, nx)`` or ``(planes, ny, nx)`` (a copy)."""
        return self._compiled.pixels

    @property
    def wavelengths(self):
        """Wavelength of every plane, metres; empty for a 2-D image."""
        return self._compiled.wavelengths

    @property
    def scale(self):
        """Signed milliarcseconds per pixel ``(dx, dy)``."""
        return self._compiled.dx, self._compiled.dy

    @property
    def reference(self):
        """Reference pixel (column, row), counted from 0."""
        return self._compiled.ref_x, self._compiled.ref_y

    def visibility(self, u, v, wavelength):
        """Complex visibility of the image alone, normalised, with the phase
        of its offset.

        Parameters
        ----------
        u, v : array_like
            Baseline coordinates, metres (u towards east, v towards north).
        wavelength : array_like
            Wavelength, metres (inside a cube's planes). The three broadcast.

        Returns
        -------
        numpy.ndarray of complex
            The broadcast shape of the inputs.
        """
        u, v, wavelength = points(u, v, wavelength)
        check_wavelength(wavelength)
        shape = u.shape
        u, v, wavelength = u.ravel(), v.ravel(), wavelength.ravel()
        value = self._compiled.visibility(u, v, wavelength, self.transform)
        if self.x or self.y:
            mas = np.pi / (180 * 3600 * 1000)
            psi = 2 * np.pi * (u * self.x + v * self.y) / wavelength * mas
            value = value * np.exp(-1j * psi)
        return value.reshape(shape)

    def relative_flux(self, wavelength):
        """The image's flux at `wavelength` (metres, array_like) relative to
        its mean: 1 for a 2-D image, the interpolated plane's total over the
        mean of the planes' totals for a cube."""
        wavelength = np.asarray(wavelength, dtype=float)
        if not len(self.wavelengths):
            return np.ones(wavelength.shape)
        flat = wavelength.ravel()
        zero = np.zeros(flat.shape)
        return self._compiled.visibility(zero, zero, flat, "direct").real.reshape(wavelength.shape)

    def as_dict(self):
        """The component as an observation file's ``[[source]]`` keys
        (``file`` for an image read from a file, ``image`` holding the
        pixels otherwise)."""
        d = {"kind": "image", "flux": self.flux, "x": self.x, "y": self.y,
             "transform": self.transform}
        if self.file is not None:
            d["file"] = self.file
            if self._pixel_scale is not None:
                d["pixel_scale"] = self._pixel_scale
        else:
            d["image"] = self.pixels
            d["pixel_scale"] = self.scale
            d["reference"] = self.reference
            if len(self.wavelengths):
                d["wavelengths"] = self.wavelengths
        return d

    def with_placement(self, flux, x, y):
        """A copy with another flux and offset, sharing the pixels."""
        copy = Image.__new__(Image)
        copy._set(self._compiled, self.file, flux, x, y, self._pixel_scale, self.transform)
        return copy

    def __eq__(self, other):
        if not isinstance(other, Image):
            return NotImplemented
        return ((self.file, self.flux, self.x, self.y, self.transform, self.scale,
                 self.reference) ==
                (other.file, other.flux, other.x, other.y, other.transform, other.scale,
                 other.reference)
                and np.array_equal(self.wavelengths, other.wavelengths)
                and np.array_equal(self.pixels, other.pixels))

    def __repr__(self):
        shape = "x".join(str(n) for n in self._compiled.pixels.shape[::-1])
        where = f"file={self.file!r}" if self.file is not None else f"pixels={shape}"
        return f"Image({where}, flux={self.flux}, x={self.x}, y={self.y})"


_ARRAY_KEYS = ("kind", "image", "pixel_scale", "flux", "x", "y", "reference", "wavelengths",
               "transform")


def image_from_dict(component, number):
    """An Image from a component dict holding the pixels under ``image``."""
    unknown = [k for k in component if k not in _ARRAY_KEYS]
    if unknown:
        raise Error(f"unknown key 'source[{number}].{unknown[0]}' for an image given as an array "
                    f"(known: {', '.join(_ARRAY_KEYS)})")
    if "pixel_scale" not in component:
        raise Error(f"missing key 'source[{number}].pixel_scale' (an image given as an array "
                    "needs its scale, mas)")
    keys = {k: component[k] for k in ("flux", "x", "y", "reference", "wavelengths", "transform")
            if k in component}
    return Image(component["image"], component["pixel_scale"], **keys)
