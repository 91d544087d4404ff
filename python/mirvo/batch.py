"""Many simulations or fits at once on dask.distributed: one task per item,
each in a worker process (the library's state belongs to its process).

Without a client a LocalCluster of worker processes on this machine runs
the batch and is shut down afterwards; a Client connected to a scheduler
runs the same code on a cluster, whose workers need the mirvo package and
paths that they can reach (relative paths are made absolute here, from the
submitting process's folder).

Worker processes are started by re-running the calling script, so a script
must keep its batch call under ``if __name__ == "__main__":``; a batch
called from a script without that line is refused at once rather than left
to start workers for ever. Every item has a time limit; an item that fails,
times out or loses its worker gives its error and the batch goes on.
"""

import ast
import collections
import contextlib
import copy
import os
import sys
import time

from ._errors import Error
from .run import simulate as _simulate

#: Seconds an item may run before it is given up (its worker is restarted).
DEFAULT_TIMEOUT = 600.0

_UNGUARDED = ("{script}:{line}: put the batch call under 'if __name__ == \"__main__\":' "
              "(its worker processes run the script again)")


def _absolute_observation(observation):
    if isinstance(observation, dict):
        observation = copy.deepcopy(observation)
        array = observation.get("array")
        if isinstance(array, dict) and isinstance(array.get("file"), (str, os.PathLike)):
            array["file"] = os.path.abspath(array["file"])
        return observation
    return os.path.abspath(os.fspath(observation))


def _simulate_task(observation, out):
    # The file appears under its name only once the conversion succeeded
    # (it is written beside it and moved into place).
    try:
        return {"output": out, "report": _simulate(observation, out), "error": None}
    except Exception as e:  # every failure is this item's result, not the batch's
        return {"output": out, "report": None, "error": f"{type(e).__name__}: {e}"
                if not _is_mirvo_error(e) else str(e)}


def _fit_task(path, model, options):
    from .fitting import fit
    try:
        return {"file": path, "result": fit(path, model, **options), "error": None}
    except Exception as e:
        return {"file": path, "result": None, "error": f"{type(e).__name__}: {e}"
                if not _is_mirvo_error(e) else str(e)}


def _is_mirvo_error(e):
    from ._errors import Error
    return isinstance(e, Error)


def _is_main_guard(node):
    test = node.test
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1
            and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return (any(isinstance(x, ast.Name) and x.id == "__name__" for x in sides)
            and any(isinstance(x, ast.Constant) and x.value == "__main__" for x in sides))


def _guarded(path, line):
    """Whether `line` of the script at `path` lies in the body of a top-level
    ``if __name__ == "__main__":``."""
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read(), path)
    except (OSError, SyntaxError, ValueError):
        return True  # a script that cannot be read is not second-guessed
    for node in tree.body:
        if isinstance(node, ast.If) and _is_main_guard(node):
            if any(n.lineno <= line <= n.end_lineno for n in node.body):
                return True
    return False


def _check_start_method():
    """Refuses a batch whose worker processes would re-run the unguarded
    top level of the calling script, each starting a batch of its own."""
    import dask
    if dask.config.get("distributed.worker.multiprocessing-method", "spawn") == "fork":
        return
    main = sys.modules.get("__main__")
    script = getattr(main, "__file__", None)
    if script is None:  # an interactive session or python -c: nothing is re-run
        return
    script = os.path.abspath(script)
    frame = sys._getframe(1)
    while frame is not None:
        code = frame.f_code
        if (code.co_name == "<module>" and frame.f_globals.get("__name__") in
                ("__main__", "__mp_main__") and os.path.abspath(code.co_filename) == script):
            if frame.f_globals.get("__name__") == "__mp_main__" or not _guarded(
                    script, frame.f_lineno):
                raise Error(_UNGUARDED.format(script=script, line=frame.f_lineno))
            return
        frame = frame.f_back


@contextlib.contextmanager
def _client(client, workers):
    if client is not None:
        yield client
        return
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    try:
        with Client(cluster) as own:
            yield own
    finally:
        cluster.close()


def _failure(item, function, message):
    key = "output" if function is _simulate_task else "file"
    result = {key: item[1] if function is _simulate_task else item[0], "error": message}
    result["report" if function is _simulate_task else "result"] = None
    return result


def _restart_worker_of(c, future):
    # A running task cannot be stopped inside its worker: the worker goes,
    # and is back before the next item is handed out.
    try:
        holders = [w for w, keys in c.processing().items() if future.key in keys]
        future.cancel()
        if holders:
            c.restart_workers(holders, timeout=30)
    except Exception:  # the item's error is already recorded; the batch goes on
        future.cancel()


def _timeout_error():
    from distributed import TimeoutError as timed_out
    return timed_out


def _wait_first(wait, running, limit):
    """The futures done by the time the first one ends or the first time
    limit runs out."""
    if limit is None:
        return wait(list(running), return_when="FIRST_COMPLETED").done
    left = min(start for _, start in running.values()) + limit - time.monotonic()
    if left <= 0:
        return {f for f in running if f.done()}
    try:
        return wait(list(running), timeout=left, return_when="FIRST_COMPLETED").done
    except _timeout_error():
        return {f for f in running if f.done()}


def _run(client, workers, function, items, timeout):
    """Runs every item with at most one per worker thread at a time, so that
    each item's time limit counts from when a worker took it."""
    from distributed import wait
    if client is None:
        _check_start_method()
    limit = None if timeout is None else float(timeout)
    if limit is not None and not limit > 0:
        raise ValueError(f"timeout must be a positive number of seconds, not {timeout!r}")
    results = [None] * len(items)
    waiting = collections.deque(enumerate(items))
    with _client(client, workers) as c:
        slots = max(1, sum(c.nthreads().values()) if client is not None else workers)
        running = {}  # future -> (index, start)
        while waiting or running:
            while waiting and len(running) < slots:
                k, item = waiting.popleft()
                running[c.submit(function, *item, pure=False)] = (k, time.monotonic())
            done = _wait_first(wait, running, limit)
            for future in done:
                k, _ = running.pop(future)
                try:
                    results[k] = future.result()
                except Exception as e:  # a worker lost, a task that could not run
                    message = " ".join(str(e).split()) or "no message"
                    results[k] = _failure(items[k], function,
                                          f"the worker failed: {type(e).__name__}: {message}")
            now = time.monotonic()
            for future, (k, start) in list(running.items()):
                if limit is not None and now - start >= limit and not future.done():
                    del running[future]
                    results[k] = _failure(items[k], function,
                                          f"timed out after {limit:g} s")
                    _restart_worker_of(c, future)
    return results


def _name(observation, k):
    if isinstance(observation, str):
        return os.path.splitext(os.path.basename(observation))[0]
    return f"simulation{k + 1:05d}"


def _default_workers():
    from . import _mirvo
    return _mirvo.default_threads()


def simulate(observations, out_dir, client=None, *, names=None, workers=None,
             timeout=DEFAULT_TIMEOUT):
    """Simulates every observation into its own OIFITS file.

    Parameters
    ----------
    observations : iterable of dict or path
        As :func:`mirvo.simulate` takes them.
    out_dir : path
        Existing folder for the files: ``<name>.fits``, the name from
        `names`, else the observation file's name, else
        ``simulation00001`` and so on.
    client : distributed.Client, optional
        Where to run; by default a LocalCluster of `workers` processes
        (default: as many as ``mirvo`` uses threads, one per core, at
        most 8).
    timeout : float or None
        Seconds each item may run (default 600); an item still running
        then gives ``"timed out after 600 s"`` and its worker is
        restarted. None: no limit.

    Returns
    -------
    list of dict
        In the order of `observations`: ``output`` (the file's path),
        ``report`` (as :func:`mirvo.simulate` returns it, or None) and
        ``error`` (the one-line message of a failed item, or None). A failed
        item leaves no file and does not stop the others; a worker that
        dies, or an item not done within `timeout`, is that item's error.

    Raises
    ------
    mirvo.Error
        Called without `client` from the top level of a script that lacks
        ``if __name__ == "__main__":`` (its worker processes would run the
        script again); the message says where to add it.
    """
    observations = [_absolute_observation(o) for o in observations]
    out_dir = os.path.abspath(os.fspath(out_dir))
    if names is None:
        names = [_name(o, k) for k, o in enumerate(observations)]
    names = list(names)
    if len(names) != len(observations) or len(set(names)) != len(names):
        raise ValueError("names must give every observation a name of its own")
    items = [(o, os.path.join(out_dir, f"{n}.fits")) for o, n in zip(observations, names)]
    return _run(client, workers or _default_workers(), _simulate_task, items, timeout)


def fit(files, model, client=None, *, workers=None, timeout=DEFAULT_TIMEOUT, **options):
    """Fits `model` to every file, as :func:`mirvo.fit` does.

    Parameters
    ----------
    files : iterable of path
        OIFITS files.
    model, **options
        As :func:`mirvo.fit` takes them.
    client, workers, timeout
        As for :func:`simulate`. Each fit runs with one thread unless
        `options` says ``threads=``: the workers share the cores.

    Returns
    -------
    list of dict
        In the order of `files`: ``file``, ``result`` (a
        :class:`mirvo.FitResult`, or None) and ``error`` (the one-line
        message of a failed item, or None).

    Raises
    ------
    mirvo.Error
        As for :func:`simulate`.
    """
    files = [os.path.abspath(os.fspath(f)) for f in files]
    if isinstance(model, (str, os.PathLike)):
        model = os.path.abspath(os.fspath(model))
    options.setdefault("threads", 1)
    items = [(f, model, options) for f in files]
    return _run(client, workers or _default_workers(), _fit_task, items, timeout)
