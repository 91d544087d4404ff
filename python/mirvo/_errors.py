"""The package's exception."""

from . import _mirvo

#: Raised for every failure of the library or of its input, with the
#: library's one-line message.
Error = _mirvo.Error
Error.__module__ = "mirvo"
Error.__doc__ = ("A failure of mirvo or a refusal of its input, with the one-line "
                 "message that names the file, key or value at fault.")
