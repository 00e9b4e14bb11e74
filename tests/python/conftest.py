import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The tests are of the installed zaviv_tools (scripts/bootstrap installs it), not of the
# source folder that running from the repository root puts first on sys.path.
sys.path[:] = [p for p in sys.path if Path(p or os.curdir).resolve() != ROOT]
# The fixture makers: fixtures/ (also used by the sample and the benchmark) and
# tests/support/ (shared with the fuzz targets).
sys.path[:0] = [str(ROOT / "fixtures"), str(ROOT / "tests" / "support")]

import kivbytes  # noqa: E402


@pytest.fixture
def write(tmp_path):
    """write("a/b.pal", data) creates tmp_path/a/b.pal with data and returns its path as str."""

    def _write(rel: str, data: bytes) -> str:
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return str(path)

    return _write


@pytest.fixture
def palette256():
    """The 256 colours of kivbytes.solid_palette() and their palette file bytes."""
    colors = kivbytes.solid_palette()
    return colors, kivbytes.palette_bytes(colors)


def run_python(code: str, cwd=None, python=sys.executable, env=None, **run) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, so that a crash fails a test instead of the run;
    run passes more of subprocess.run's arguments (stdin=...)."""
    return subprocess.run([python, "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=120, **run)
