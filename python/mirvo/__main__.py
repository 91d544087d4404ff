"""``python -m mirvo plot FILE.fits -o OUT.png [--model BEST.toml]`` and
``python -m mirvo serve [--port N] [--host H] [--open]``, which ``mirvo
plot`` and ``mirvo serve`` hand over to."""

import argparse
import os
import sys
import tempfile

FORMATS = (".png", ".svg", ".pdf")


def _fail(message, status=2):
    print(f"mirvo: {message}", file=sys.stderr)
    return status


def _umask():
    """The process's file-creation mask, read without changing it where the
    system shows it (another thread may be creating files meanwhile)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def plot(argv):
    parser = argparse.ArgumentParser(
        prog="mirvo plot",
        description="Draw an OIFITS file's uv coverage, squared visibilities, closure phases "
                    "and differential phases, with a model's values and residuals when one "
                    "is given.")
    parser.add_argument("file", nargs="?", help="OIFITS file")
    parser.add_argument("-o", "--output", required=True,
                        help="picture to write: .png, .svg or .pdf")
    parser.add_argument("-m", "--model", help="model: a file with [[source]] sections")
    parser.add_argument("--map", help="draw a mirvo search --json report's maps instead")
    options = parser.parse_args(argv)
    if (options.file is None) == (options.map is None):
        return _fail("plot takes an OIFITS file or --map SEARCH.json")

    if not options.output:
        return _fail("the picture's name (-o) is empty")
    extension = os.path.splitext(options.output)[1].lower()
    if extension not in FORMATS:
        return _fail(f"{options.output}: the picture's name must end in .png, .svg or .pdf")

    from . import Error, _mirvo
    from .plot import overview, search_maps
    try:
        inputs = [options.map] if options.map is not None else \
            [options.file] + ([options.model] if options.model else [])
        _mirvo.check_output_apart(options.output, inputs)
        figure = overview(options.file, options.model) if options.map is None else \
            search_maps(options.map)
    except Error as e:
        return _fail(str(e) or f"{options.file}: cannot be drawn")
    except Exception as e:  # noqa: BLE001 - every failure is one line
        return _fail(f"{options.file}: cannot be drawn: {type(e).__name__}: "
                     + " ".join(str(e).split()))
    # Written beside its name and moved into place, so a failure leaves no
    # half-written picture.
    folder = os.path.dirname(os.path.abspath(options.output))
    try:
        handle, temporary = tempfile.mkstemp(prefix=".mirvo-plot-", suffix=extension,
                                             dir=folder)
    except OSError as e:
        return _fail(f"{options.output}: cannot write there: {e.strerror}")
    try:
        # mkstemp makes its file private (0600); the picture gets the mode a
        # file created under its name would have.
        os.fchmod(handle, 0o666 & ~_umask())
        with os.fdopen(handle, "wb") as out:
            figure.savefig(out, format=extension[1:], dpi=110)
        os.replace(temporary, options.output)
    except OSError as e:
        os.unlink(temporary)
        return _fail(f"{options.output}: cannot write it: {e.strerror}")
    except Exception as e:  # noqa: BLE001 - every failure is one line
        os.unlink(temporary)
        return _fail(f"{options.output}: cannot draw it: {type(e).__name__}: "
                     + " ".join(str(e).split()))
    except BaseException:
        os.unlink(temporary)
        raise
    print(f"written      {options.output}")
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "serve":
        from .serve import main as serve
        return serve(argv[1:])
    if argv and argv[0] == "fit":
        from .sampling import run_fit
        return run_fit(argv[1:])
    if not argv or argv[0] != "plot":
        return _fail("usage: python -m mirvo plot FILE.fits -o OUT.png [--model MODEL.toml] | "
                     "serve [--port N] [--host H] [--open]")
    return plot(argv[1:])


if __name__ == "__main__":
    sys.exit(main())
