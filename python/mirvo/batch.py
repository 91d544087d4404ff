"""Many simulations or fits at once on dask.distributed: one task per item,
each in a worker process (the library's state belongs to its process).

Without a client a LocalCluster of worker processes on this machine runs
the batch and is shut down afterwards; a Client connected to a scheduler
runs the same code on a cluster, whose workers need the mirvo package and
paths that they can reach (relative paths are made absolute here, from the
submitting process's folder).
"""

import contextlib
import copy
import os

from .run import simulate as _simulate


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


def _run(client, workers, function, items, timeout, failed):
    """One result per item whatever becomes of its task: a task that raised
    on the worker (a worker that died, KilledWorker) or that had not ended
    when `timeout` ran out is that item's error, `failed(item, message)`."""
    from distributed import wait
    with _client(client, workers) as c:
        futures = [c.submit(function, *item, pure=False) for item in items]
        try:
            wait(futures, timeout=timeout)
        except TimeoutError:
            pass  # the items not done are told below
        results = []
        for item, future in zip(items, futures):
            if future.status == "finished":
                results.append(future.result())
                continue
            if future.status == "error":
                e = future.exception()
                message = " ".join(str(e).split()) or "no message"
                results.append(failed(item, f"the worker failed: {type(e).__name__}: {message}"))
            else:
                future.cancel()
                results.append(failed(item, f"not done within the batch's timeout of "
                                            f"{timeout:g} s" if timeout is not None
                                      else f"the task ended as {future.status}"))
        return results


def _simulate_failed(item, message):
    return {"output": item[1], "report": None, "error": message}


def _fit_failed(item, message):
    return {"file": item[0], "result": None, "error": message}


def _name(observation, k):
    if isinstance(observation, str):
        return os.path.splitext(os.path.basename(observation))[0]
    return f"simulation{k + 1:05d}"


def simulate(observations, out_dir, client=None, *, names=None, workers=None, timeout=None):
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
        (default: one per core, at most 8).
    timeout : float, optional
        Seconds to wait for the whole batch.

    Returns
    -------
    list of dict
        In the order of `observations`: ``output`` (the file's path),
        ``report`` (as :func:`mirvo.simulate` returns it, or None) and
        ``error`` (the one-line message of a failed item, or None). A failed
        item leaves no file and does not stop the others; a worker that
        dies, or an item not done within `timeout`, is that item's error.
    """
    observations = [_absolute_observation(o) for o in observations]
    out_dir = os.path.abspath(os.fspath(out_dir))
    if names is None:
        names = [_name(o, k) for k, o in enumerate(observations)]
    names = list(names)
    if len(names) != len(observations) or len(set(names)) != len(names):
        raise ValueError("names must give every observation a name of its own")
    items = [(o, os.path.join(out_dir, f"{n}.fits")) for o, n in zip(observations, names)]
    return _run(client, workers or min(os.cpu_count() or 1, 8), _simulate_task, items, timeout,
                _simulate_failed)


def fit(files, model, client=None, *, workers=None, timeout=None, **options):
    """Fits `model` to every file, as :func:`mirvo.fit` does.

    Parameters
    ----------
    files : iterable of path
        OIFITS files.
    model, **options
        As :func:`mirvo.fit` takes them.
    client, workers, timeout
        As for :func:`simulate`.

    Returns
    -------
    list of dict
        In the order of `files`: ``file``, ``result`` (a
        :class:`mirvo.FitResult`, or None) and ``error`` (the one-line
        message of a failed item, or None).
    """
    files = [os.path.abspath(os.fspath(f)) for f in files]
    if isinstance(model, (str, os.PathLike)):
        model = os.path.abspath(os.fspath(model))
    items = [(f, model, options) for f in files]
    return _run(client, workers or min(os.cpu_count() or 1, 8), _fit_task, items, timeout,
                _fit_failed)
