"""Fresh environments for the tests of what users install (test_packaging.py,
test_sdist.py)."""
import subprocess
import sys
from importlib import metadata
from pathlib import Path

# The version that the build declares in its one place (CMakeLists.txt's project()), as
# the development install's metadata carries it.
VERSION = metadata.version("zaviv")
# The CPython 3.9 that .venv was made from: pyenv's.
BASE_PYTHON = str(Path(sys.base_prefix) / "bin" / "python3")


def fresh_venv(where: Path, env: dict) -> Path:
    r = subprocess.run([BASE_PYTHON, "-m", "venv", str(where)], env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    return where / "bin"


def run(argv, env=None, cwd=None) -> str:
    r = subprocess.run([str(a) for a in argv], env=env, cwd=cwd, capture_output=True, text=True, timeout=1800)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    return r.stdout
