"""mirvo: simulated interferometric observations as OIFITS files, analytic
source models, model fitting, and the plots and batches around them.

numpy arrays in and out, SI units unless a name says otherwise (sizes and
offsets in milliarcseconds, as in observation files). Every failure raises
:class:`mirvo.Error` with a one-line message; the library prints nothing
unless a call is given ``verbose=True``.
"""

from ._errors import Error
from ._mirvo import __version__
from .fitting import FitResult, fit
from .image import Image
from .model import Derivatives, Model
from .noise import noise, seed
from .oifits import OiData, read
from .run import convert, simulate
from .sampling import LogLikelihood, SampleResult, sample
from .search import SearchResult, search

__all__ = ["Error", "Model", "Image", "Derivatives", "noise", "seed", "simulate", "convert", "read",
           "OiData", "fit", "FitResult", "search", "SearchResult", "sample", "SampleResult",
           "LogLikelihood", "plot", "batch"]


def __getattr__(name):
    # matplotlib and dask load only when their modules are used.
    if name in ("plot", "batch"):
        import importlib
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'mirvo' has no attribute {name!r}")
