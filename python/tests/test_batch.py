"""mirvo.batch on a LocalCluster of two worker processes on the loopback
address: one file per item, the in-process results, failures per item."""

import os
import subprocess
import sys
import time

import numpy as np
import pytest
from astropy.io import fits

import mirvo
import mirvo.batch

try:
    import distributed
except ImportError as missing:  # a missing cluster package fails here rather than skipping
    raise ImportError("mirvo.batch needs dask.distributed: install the Debian package "
                      "python3-distributed") from missing


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster, timeout=30) as c:
        yield c
    cluster.close()


def vis2(path):
    with fits.open(path) as f:
        return np.array(f["OI_VIS2"].data["VIS2DATA"])


def observation(examples, seed):
    from test_run import BINARY
    obs = {k: (dict(v) if isinstance(v, dict) else list(v)) for k, v in BINARY.items()}
    obs["array"]["file"] = str(examples / "array4.adf")
    obs["instrument"]["seed"] = seed
    return obs


def test_simulate_runs_every_item_and_reports_failures(client, examples, tmp_path):
    items = [observation(examples, 1), observation(examples, 2),
             examples / "ldstar6.toml", observation(examples, 3)]
    items[1]["noise"]["lambda"] = 99.0  # in no photometric band: refused
    results = mirvo.batch.simulate(items, tmp_path, client=client, timeout=60)
    assert [os.path.basename(r["output"]) for r in results] == [
        "simulation00001.fits", "simulation00002.fits", "ldstar6.fits", "simulation00004.fits"]
    assert results[1]["report"] is None
    assert "lies in no photometric band" in results[1]["error"]
    assert not os.path.exists(results[1]["output"])
    for k in (0, 2, 3):
        assert results[k]["error"] is None
        assert results[k]["report"]["output"] == results[k]["output"]
    # The same files as in this process.
    for k, seed in ((0, 1), (3, 3)):
        mirvo.simulate(observation(examples, seed), tmp_path / f"here{k}.fits")
        np.testing.assert_array_equal(vis2(results[k]["output"]), vis2(tmp_path / f"here{k}.fits"))
    assert not np.array_equal(vis2(results[0]["output"]), vis2(results[3]["output"]))
    # Files moved into place keep the mode of a newly created file, and the
    # failed item leaves no temporary file behind.
    mask = os.umask(0o022)
    os.umask(mask)
    for k in (0, 2, 3):
        assert os.stat(results[k]["output"]).st_mode & 0o7777 == 0o666 & ~mask
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".")]


def test_in_process_simulation_follows_the_umask(examples, tmp_path):
    previous = os.umask(0o027)
    try:
        mirvo.simulate(observation(examples, 1), tmp_path / "private.fits")
    finally:
        os.umask(previous)
    assert os.stat(tmp_path / "private.fits").st_mode & 0o7777 == 0o640


def test_names_must_be_distinct(client, examples, tmp_path):
    with pytest.raises(ValueError, match="name of its own"):
        mirvo.batch.simulate([examples / "ldstar6.toml"] * 2, tmp_path, client=client,
                             names=["a", "a"])


def test_default_cluster_is_made_and_closed(examples, tmp_path):
    results = mirvo.batch.simulate([observation(examples, 5)], tmp_path, workers=2, timeout=60)
    assert results[0]["error"] is None and os.path.exists(results[0]["output"])


@pytest.mark.parametrize("guarded", [False, True])
def test_script_without_main_guard_is_refused_at_once(tmp_path, examples, guarded):
    # Worker processes re-run the calling script; without the guard each
    # would start a batch of its own.
    call = (f"mirvo.batch.simulate([{str(examples / 'ldstar6.toml')!r}], {str(tmp_path)!r}, "
            "workers=1, timeout=60)")
    body = f"if __name__ == '__main__':\n    {call}\n" if guarded else f"{call}\n"
    script = tmp_path / "script.py"
    script.write_text("import mirvo.batch\n" + body)
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                         timeout=90, cwd=tmp_path)
    if guarded:
        assert run.returncode == 0, run.stderr
        assert (tmp_path / "ldstar6.fits").exists()
    else:
        assert run.returncode != 0
        last = run.stderr.strip().splitlines()[-1]
        assert last == (f"mirvo.Error: {script}:2: put the batch call under "
                        "'if __name__ == \"__main__\":' (its worker processes run the script "
                        "again)")
        assert len(run.stderr) < 5000


def test_item_past_its_time_limit_gives_its_error_and_the_rest_run():
    start = time.monotonic()
    # time.sleep as the task: an item that hangs, then one that does not
    results = mirvo.batch._run(None, 1, time.sleep, [(600,), (0,)], timeout=3)
    assert time.monotonic() - start < 60
    assert results == [{"file": 600, "result": None, "error": "timed out after 3 s"}, None]


def test_timeout_must_be_positive():
    with pytest.raises(ValueError, match="timeout must be a positive number of seconds"):
        mirvo.batch.simulate([], ".", timeout=0)


def test_a_dead_worker_or_a_late_item_is_that_item_s_error(tmp_path):
    import dask
    import mirvo.batch as batch

    def task(k, out):
        if k == 1:
            os._exit(3)  # the worker dies
        if k == 2:
            import time
            time.sleep(60)
        return {"output": out, "report": {"k": k}, "error": None}

    items = [(k, str(tmp_path / f"{k}.fits")) for k in range(4)]
    # One retry: a task that shared the dead worker runs again elsewhere,
    # the one that kills its worker fails twice.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address=None)
        with distributed.Client(cluster, timeout=30) as c:
            results = batch._run(c, None, task, items, 8)
        cluster.close()
    # One result per item, in the items' order; a task of its own is told
    # by its first argument.
    assert len(results) == len(items)
    assert results[0]["report"] == {"k": 0} and results[3]["report"] == {"k": 3}
    assert results[1] == {"file": 1, "result": None, "error": results[1]["error"]}
    assert "KilledWorker" in results[1]["error"]
    assert results[2] == {"file": 2, "result": None, "error": "timed out after 8 s"}
