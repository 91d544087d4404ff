"""Analytic source models: the components of an observation file's
[[source]] sections, evaluated by the library."""

import numpy as np

from . import _mirvo, _toml
from ._errors import Error, points
from ._units import LONGEST_METRES, SHORTEST_METRES, check_wavelength
from .image import Image, image_from_dict

# name -> (kind number, shape keys), in the order the library takes them.
KINDS = {name: (code, tuple(keys)) for name, code, keys in _mirvo.component_kinds()}
_SLOTS = ("x", "y", "flux")
# The terms of a value's law in wavelength, in the library's order, and the
# library's layout of a component's parameters: its six, then five terms
# for the flux and for each shape key.
_TERMS = ("index", "temperature", "line.wavelength", "line.fwhm", "line.amplitude")
_LAW_TERM_PRESENT = {"index": "index", "temperature": "temperature", "line.wavelength": "line",
                     "line.fwhm": "line", "line.amplitude": "line"}
_ALL = 6 + 4 * len(_TERMS)


def _value_of(component, path):
    """The number at `path` ("flux", "flux.index", "flux.line.fwhm") of a
    component dict, where a key with a law holds a dict with "value"."""
    first, *rest = path.split(".")
    entry = component[first]
    if not rest:
        return entry["value"] if isinstance(entry, dict) else entry
    for key in rest:
        entry = entry[key]
    return entry


def _set_value(component, path, value):
    first, *rest = path.split(".")
    if not rest:
        if isinstance(component[first], dict):
            component[first] = {**component[first], "value": value}
        else:
            component[first] = value
        return
    entry = component[first] = dict(component[first])
    for key in rest[:-1]:
        entry[key] = dict(entry[key])
        entry = entry[key]
    entry[rest[-1]] = value


def _terms_of(component, key):
    """The law terms a key's value has, as (term, slot offset) pairs."""
    entry = component[key]
    if not isinstance(entry, dict):
        return []
    return [(term, j) for j, term in enumerate(_TERMS) if _LAW_TERM_PRESENT[term] in entry]


def _thread_count(threads):
    if isinstance(threads, bool) or int(threads) != threads or threads < 1:
        raise Error(f"threads must be a whole number of at least 1, not {threads!r}")
    return int(threads)


def _copy(component):
    """A component dict with its laws' dicts copied too."""
    out = {}
    for key, value in component.items():
        if isinstance(value, dict):
            value = {k: dict(v) if isinstance(v, dict) else v for k, v in value.items()}
        out[key] = value
    return out




class Derivatives:
    """Derivatives of a model's visibility, one per free parameter.

    Attributes
    ----------
    names : tuple of str
        Parameter names, ``"source[1].diameter"`` and so on, in the order of
        the last axis of `values`.
    values : numpy.ndarray of complex
        Shape ``broadcast(u, v, wavelength).shape + (len(names),)``; the
        derivative of the normalised visibility per unit of the parameter
        (per milliarcsecond for offsets and sizes, per degree for position
        angles, per unit of flux).
    """

    def __init__(self, names, values):
        self.names = tuple(names)
        self.values = values

    def __getitem__(self, name):
        try:
            return self.values[..., self.names.index(name)]
        except ValueError:
            raise KeyError(f"no parameter {name!r}; known: {', '.join(self.names)}") from None

    def __repr__(self):
        return f"Derivatives(names={self.names!r}, shape={self.values.shape})"


class Model:
    """A source made of analytic components and model images.

    Parameters
    ----------
    components : list of dict or Image
        One dict per component with the keys of an observation file's
        ``[[source]]`` section: ``kind`` (``"point"``, ``"disk"``,
        ``"limb_darkened_disk"``, ...), ``x`` and ``y`` (offsets towards east
        and north, milliarcseconds, default 0), ``flux`` (default 1) and the
        kind's shape keys (sizes in milliarcseconds, angles in degrees).
        A flux, ratio or size that changes with wavelength is a dict as an
        observation file writes it: ``{"value": 0.3, "index": -2.0,
        "ref_wavelength": 1.65}``, ``{"value": 1.0, "temperature": 5800.0}``
        or ``{"value": 1.0, "line": {"wavelength": 2.1661, "fwhm": 0.002,
        "amplitude": 0.5}}`` (wavelengths in micrometres); its numbers are
        parameters too (``"source[1].flux.index"``).
        An image is a :class:`mirvo.Image`, a dict of kind ``"image"`` with
        ``file`` (a FITS file, and optionally ``pixel_scale`` and
        ``transform``), or a dict of kind ``"image"`` with the pixels as an
        array under ``image`` and ``pixel_scale`` (and optionally
        ``reference`` and ``wavelengths``, as :class:`mirvo.Image` takes
        them). Images have no derivatives and no parameters.

    Raises
    ------
    mirvo.Error
        For an unknown kind or key, a missing shape key or a value out of
        range, with the same message as the program gives for the file.

    Examples
    --------
    >>> star = mirvo.Model([{"kind": "disk", "diameter": 1.2}])
    >>> star.visibility(100.0, 0.0, 2.2e-6)
    >>> red = mirvo.Model([{"kind": "binary", "separation": 5.0, "pa": 40.0,
    ...                     "ratio": {"value": 0.2, "index": 2.0, "ref_wavelength": 1.65}}])
    >>> red.parameters[-1]
    'source[1].ratio.index'
    """

    def __init__(self, components):
        if isinstance(components, (dict, Image)):
            components = [components]
        components = list(components)
        if not components:
            raise Error("a model needs at least one component")
        # Images given as arrays or objects stay as they are; everything
        # else is checked as a file's [[source]] sections are.
        given, written = [], []
        for k, c in enumerate(components):
            if isinstance(c, Image):
                given.append(c)
            elif isinstance(c, dict) and c.get("kind") == "image" and "image" in c:
                given.append(image_from_dict(c, k + 1))
            else:
                given.append(None)
                written.append(c)
        parsed = iter(self._checked(_toml.dumps({"source": written}), "model", True)
                      if written else [])
        self._components = [self._loaded(next(parsed)) if c is None else c for c in given]

    @classmethod
    def from_toml(cls, path):
        """The model of a file's ``[[source]]`` sections (an observation
        file, or a file holding only those sections)."""
        path = str(path)
        model = cls.__new__(cls)
        model._components = [cls._loaded(c)
                             for c in cls._checked(_mirvo.read_text(path), path, False)]
        if not model._components:
            raise Error(f"{path}: no [[source]] section")
        return model

    @staticmethod
    def _loaded(component):
        # An image section names its file; the image is read once, here.
        if component["kind"] != "image":
            return component
        return Image.from_fits(component["file"], flux=component["flux"], x=component["x"],
                               y=component["y"], pixel_scale=component["pixel_scale"],
                               transform=component["transform"])

    @staticmethod
    def _checked(text, label, generated):
        try:
            return _mirvo.parse_source(text, label)
        except Error as e:
            if not generated:
                raise
            raise Error(_toml.clean_message(str(e), label)) from None

    @property
    def components(self):
        """The components as dicts with every key filled in (copies)."""
        return [c.as_dict() if isinstance(c, Image) else _copy(c) for c in self._components]

    def _analytic(self):
        return [c for c in self._components if not isinstance(c, Image)]

    def _images(self):
        return [c for c in self._components if isinstance(c, Image)]

    @property
    def parameters(self):
        """Parameter names, ``"source[N].key"``, in the order of
        :class:`Derivatives`."""
        return tuple(name for name, _, _ in self._layout())

    def values(self):
        """The parameter values, in the order of :attr:`parameters`."""
        return np.array([_value_of(self._components[k], key) for _, k, key in self._layout()])

    def with_values(self, values):
        """A copy whose parameters take `values` (in the order of
        :attr:`parameters`)."""
        values = np.asarray(values, dtype=float)
        layout = self._layout()
        if values.shape != (len(layout),):
            raise Error(f"the model has {len(layout)} parameters, not {values.size}")
        components = [c if isinstance(c, Image) else _copy(c) for c in self._components]
        for value, (_, k, key) in zip(values, layout):
            _set_value(components[k], key, float(value))
        return Model(components)

    def _layout(self):
        """(name, component, path, library slot) of every parameter: the
        component's keys, then the terms of their laws."""
        return [(name, k, path) for name, k, path, _ in self._slots()]

    def _slots(self):
        slots = []
        for k, c in enumerate(self._components):
            if isinstance(c, Image):
                continue
            keys = _SLOTS + KINDS[c["kind"]][1]
            for j, key in enumerate(keys):
                slots.append((f"source[{k + 1}].{key}", k, key, j))
            for j, key in enumerate(keys[2:]):
                for term, t in _terms_of(c, key):
                    slots.append((f"source[{k + 1}].{key}.{term}", k, f"{key}.{term}",
                                  6 + 5 * j + t))
        return slots

    def _arrays(self):
        analytic = self._analytic()
        codes = np.array([KINDS[c["kind"]][0] for c in analytic], dtype=np.int32)
        params = np.zeros((len(analytic), _ALL))
        laws = np.zeros((len(analytic), 4, 4))
        laws[..., 3] = 1.0
        for k, c in enumerate(analytic):
            keys = _SLOTS + KINDS[c["kind"]][1]
            for j, key in enumerate(keys):
                params[k, j] = _value_of(c, key)
            for j, key in enumerate(keys[2:]):
                entry = c[key]
                if not isinstance(entry, dict):
                    continue
                laws[k, j] = ["index" in entry, "temperature" in entry, "line" in entry,
                              entry.get("ref_wavelength", 1.0)]
                for term, t in _terms_of(c, key):
                    params[k, 6 + 5 * j + t] = _value_of(c, f"{key}.{term}")
        return codes, params, laws

    def _evaluate(self, u, v, wavelength, derivatives, threads=None):
        u, v, wavelength = points(u, v, wavelength)
        shape = u.shape
        codes, params, laws = self._arrays()
        # The compiled evaluator compares the wavelengths with the bounds as
        # it goes and gives no values where one lies outside: the error
        # names it.
        value, slope = _mirvo.evaluate(codes, params, laws, u.ravel(), v.ravel(),
                                       wavelength.ravel(), derivatives,
                                       0 if threads is None else _thread_count(threads),
                                       SHORTEST_METRES, LONGEST_METRES)
        if value is None:
            check_wavelength(wavelength)
            raise Error("a wavelength lies outside the simulated range")
        return shape, value, slope

    def visibility(self, u, v, wavelength, *, threads=None):
        """Complex visibility, normalised by the total flux (at every
        wavelength: an image cube's flux follows its spectrum).

        Parameters
        ----------
        u, v : array_like
            Baseline coordinates, metres (u towards east, v towards north).
        wavelength : array_like
            Wavelength, metres. The three arrays broadcast.
        threads : int, optional
            Threads the points of a model without laws in wavelength are
            shared among; by default as many as ``mirvo fit`` uses (one per
            core, at most 8). The values do not depend on it.

        Returns
        -------
        numpy.ndarray of complex
            The broadcast shape of the inputs.

        Raises
        ------
        mirvo.Error
            When `threads` is below 1, the components' fluxes add up to zero, a wavelength lies
            outside 0.3 to 30 um (3e-07 to 3e-05 m: most often one given in
            micrometres) or outside an image cube's planes.
        """
        images = self._images()
        if not images:
            # _evaluate checks the wavelengths: once is enough.
            shape, value, _ = self._evaluate(u, v, wavelength, False, threads)
            return value.reshape(shape)
        wavelength = check_wavelength(wavelength)
        analytic_flux = sum(_value_of(c, "flux") for c in self._analytic())
        total = analytic_flux + sum(image.flux * image.relative_flux(wavelength)
                                    for image in images)
        if not np.all(total > 0):
            raise Error(f"the model's total flux is {np.min(total)}; the visibility is "
                        "normalised by it")
        value = 0
        if analytic_flux != 0:
            shape, analytic, _ = self._evaluate(u, v, wavelength, False, threads)
            value = analytic.reshape(shape) * analytic_flux
        for image in images:
            value = value + image.flux * image.visibility(u, v, wavelength)
        return value / total

    def derivatives(self, u, v, wavelength):
        """Derivatives of :meth:`visibility` with respect to every
        parameter, as a :class:`Derivatives` (same arguments). Only for
        models without images."""
        if self._images():
            raise Error("derivatives are computed for analytic components only; "
                        "this model holds an image")
        shape, _, slope = self._evaluate(u, v, wavelength, True)
        columns = [k * _ALL + slot for _, k, _, slot in self._slots()]
        values = slope.reshape(-1, len(self._components) * _ALL)[:, columns]
        return Derivatives(self.parameters, values.reshape(shape + (len(columns),)))

    def to_toml(self):
        """The model as ``[[source]]`` sections of an observation file (an
        image given as an array has no file to name and is refused)."""
        if any(image.file is None for image in self._images()):
            raise Error("an image given as an array cannot be written to an observation file; "
                        "write it to a FITS file and give that file")
        return _toml.dumps({"source": self.components})

    def __repr__(self):
        return f"Model({self.components!r})"

    def __eq__(self, other):
        return isinstance(other, Model) and self._components == other._components
