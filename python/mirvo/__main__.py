"""``python -m mirvo plot FILE.fits... -o OUT.png [--model BEST.toml] [--target T |
--all-targets] [--log]`` and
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


def _write(figure, output, extension):
    """Writes the picture beside its name and moves it into place, so a
    failure leaves no half-written picture. None, or the failure's line."""
    folder = os.path.dirname(os.path.abspath(output))
    try:
        handle, temporary = tempfile.mkstemp(prefix=".mirvo-plot-", suffix=extension,
                                             dir=folder)
    except OSError as e:
        return f"{output}: cannot write there: {e.strerror}"
    try:
        # mkstemp makes its file private (0600); the picture gets the mode a
        # file created under its name would have.
        os.fchmod(handle, 0o666 & ~_umask())
        with os.fdopen(handle, "wb") as out:
            figure.savefig(out, format=extension[1:], dpi=110)
        os.replace(temporary, output)
    except OSError as e:
        os.unlink(temporary)
        return f"{output}: cannot write it: {e.strerror}"
    except Exception as e:  # noqa: BLE001 - every failure is one line
        os.unlink(temporary)
        return f"{output}: cannot draw it: {type(e).__name__}: " + " ".join(str(e).split())
    except BaseException:
        os.unlink(temporary)
        raise
    return None


def _file_name_part(name):
    """A target's name as part of a file name."""
    part = "".join(c if c.isalnum() or c in "-_." else "_" for c in name.strip())
    return part or "target"


def plot(argv):
    parser = argparse.ArgumentParser(
        prog="mirvo plot",
        description="Draw OIFITS files' uv coverage, squared visibilities, closure phases "
                    "and OI_VIS phases for one target, with a model's values and residuals "
                    "when one is given; or the maps of a mirvo search.")
    parser.add_argument("files", nargs="*", help="OIFITS files, drawn together")
    parser.add_argument("-o", "--output", required=True,
                        help="picture to write: .png, .svg or .pdf")
    parser.add_argument("-m", "--model", help="model: a file with [[source]] sections")
    parser.add_argument("--target", help="the target to draw: its name (any case) or TARGET_ID")
    parser.add_argument("--all-targets", action="store_true",
                        help="one picture per target, OUTPUT-TARGET.png")
    parser.add_argument("--log", action="store_true", help="V² on a logarithmic axis")
    parser.add_argument("--map", help="draw a mirvo search --json report's maps instead")
    options = parser.parse_args(argv)
    if bool(options.files) == (options.map is not None):
        return _fail("plot takes OIFITS files or --map SEARCH.json")

    if not options.output:
        return _fail("the picture's name (-o) is empty")
    extension = os.path.splitext(options.output)[1].lower()
    if extension not in FORMATS:
        return _fail(f"{options.output}: the picture's name must end in .png, .svg or .pdf")
    if options.all_targets and options.target is not None:
        return _fail("--target and --all-targets go one without the other")

    from . import Error, _mirvo
    from .oifits import read
    from .plot import overview, search_maps, targets
    inputs = ([options.map] if options.map is not None else list(options.files)) + \
        ([options.model] if options.model else [])
    drawn = options.map if options.map is not None else ", ".join(options.files)
    try:
        if options.map is not None:
            _mirvo.check_output_apart(options.output, inputs)
            figures = [(search_maps(options.map), options.output)]
        else:
            datas = [read(f) for f in options.files]
            if options.all_targets:
                stem = os.path.splitext(options.output)[0]
                names = [name for name, _ in targets(datas)]
                jobs = [(name, f"{stem}-{_file_name_part(name)}{extension}") for name in names]
            else:
                jobs = [(options.target, options.output)]
            for _, output in jobs:
                _mirvo.check_output_apart(output, inputs)
            figures = [(overview(datas, options.model, target=target, log=options.log), output)
                       for target, output in jobs]
    except Error as e:
        return _fail(str(e) or f"{drawn}: cannot be drawn")
    except Exception as e:  # noqa: BLE001 - every failure is one line
        return _fail(f"{drawn}: cannot be drawn: {type(e).__name__}: "
                     + " ".join(str(e).split()))
    for figure, output in figures:
        failure = _write(figure, output, extension)
        if failure:
            return _fail(failure)
        print(f"written      {output}")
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
        return _fail("usage: python -m mirvo plot FILE.fits... -o OUT.png [--model MODEL.toml] "
                     "[--target T | --all-targets] [--log] | plot --map SEARCH.json -o OUT.png | "
                     "serve [--port N] [--host H] [--open]")
    return plot(argv[1:])


if __name__ == "__main__":
    sys.exit(main())
