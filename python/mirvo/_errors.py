"""The package's exception."""

from . import _mirvo

#: Raised for every failure of the library or of its input, with the
#: library's one-line message.
Error = _mirvo.Error
Error.__module__ = "mirvo"
Error.__doc__ = ("A failure of mirvo or a refusal of its input, with the one-line "
                 "message that names the file, key or value at fault.")


def points(u, v, wavelength):
    """u, v and wavelength as float arrays of one broadcast shape; input
    numpy cannot read as numbers, or shapes that do not broadcast, raise
    Error with the reason."""
    import numpy as np
    arrays = []
    for name, value in (("u", u), ("v", v), ("wavelength", wavelength)):
        try:
            arrays.append(np.asarray(value, dtype=float))
        except (TypeError, ValueError) as e:
            raise Error(f"{name} must be numbers (metres): {e}") from None
    try:
        return np.broadcast_arrays(*arrays)
    except ValueError:
        shapes = ", ".join(str(a.shape) for a in arrays)
        raise Error(f"u, v and wavelength have shapes {shapes}, which do not broadcast "
                    "together") from None
