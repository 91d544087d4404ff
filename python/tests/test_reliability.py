"""What the package refuses and leaves behind: inputs never overwritten,
bad bytes, and refusals that are all mirvo.Error with a message."""

import os
import shutil
import subprocess

import pytest

import mirvo

LIKE = {"instrument": {"name": "NONE"}, "source": [{"kind": "disk", "diameter": 1.5}]}


@pytest.fixture
def real(examples, tmp_path):
    for name in ("binary4.toml", "array4.adf"):
        shutil.copy(examples / name, tmp_path / name)
    mirvo.simulate(tmp_path / "binary4.toml", tmp_path / "real.fits")
    return tmp_path / "real.fits"


def test_an_output_that_is_an_input_is_refused(real, tmp_path):
    os.symlink(real, tmp_path / "link.fits")
    cases = [
        (LIKE, real, {"like": real}),
        (LIKE, tmp_path / "link.fits", {"like": real}),
        (tmp_path / "binary4.toml", tmp_path / "binary4.toml", {}),
        (tmp_path / "binary4.toml", tmp_path / "array4.adf", {}),
        (LIKE, tmp_path / "array4.adf", {"like": real, "adf": tmp_path / "array4.adf"}),
    ]
    for observation, out, options in cases:
        before = {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
        with pytest.raises(mirvo.Error, match="is the same file as"):
            mirvo.simulate(observation, out, **options)
        assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_plot_refuses_to_draw_over_its_input(program, real, tmp_path):
    picture = tmp_path / "real.png"
    shutil.copy(real, picture)
    done = subprocess.run([program, "plot", str(picture), "-o", str(picture)],
                          capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    assert "is the same file as" in done.stderr and len(done.stderr.splitlines()) == 1
    assert picture.read_bytes() == real.read_bytes()
