"""The package installed with the program, as scripts/demo.sh installs it
with MIRVO_PREFIX=$HOME/.local: importable and found by `mirvo plot` in any
folder, without the build tree's package on the path."""

import os
import pathlib
import subprocess
import sys

import pytest


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    home = tmp_path_factory.mktemp("home")
    prefix = home / ".local"
    build = pathlib.Path(os.environ["MIRVO_BUILD_DIR"])
    env = dict(os.environ, HOME=str(home))
    env.pop("PYTHONPATH", None)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], env=env,
                   check=True, capture_output=True, timeout=120)
    return home, prefix, env


def test_import_from_any_folder(installed, tmp_path):
    home, prefix, env = installed
    run = subprocess.run([sys.executable, "-c", "import mirvo; print(mirvo.__file__)"], env=env,
                         cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert pathlib.Path(run.stdout.strip()).is_relative_to(prefix / "lib" / "mirvo" / "python")


def test_installed_plot_finds_the_installed_package(installed, tmp_path, examples):
    home, prefix, env = installed
    program = str(prefix / "bin" / "mirvo")
    env = dict(env, MPLBACKEND="Agg")
    env.pop("MIRVO_PYTHON", None)
    subprocess.run([program, "simulate", str(examples / "binary4.toml"), "-o", "b.fits"],
                   env=env, cwd=tmp_path, check=True, capture_output=True, timeout=60)
    run = subprocess.run([program, "plot", "b.fits", "-o", "b.png"], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "b.png").stat().st_size > 1000


def test_site_folder_is_the_one_under_the_prefix(tmp_path, monkeypatch):
    sys.path.insert(0, os.path.join(os.environ["MIRVO_SOURCE_DIR"], "python"))
    try:
        from site_folder import site_folder
    finally:
        sys.path.pop(0)
    import site
    assert site_folder(tmp_path) == ""
    user = site.getusersitepackages()
    assert site_folder(pathlib.Path(user).parents[2]) == user
