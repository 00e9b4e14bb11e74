"""The sdist: made as scripts/wheel makes it (scikit-build-core's hook, as a build
frontend calls it), it holds sources only and installs with pip into a fresh CPython 3.9
environment, compiling there."""
import os
import sys
import tarfile
from pathlib import Path

import pytest

from installs import VERSION, fresh_venv, run

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def dist(tmp_path_factory) -> Path:
    out = tmp_path_factory.mktemp("sdist")
    run([sys.executable, "-c", "import sys, scikit_build_core.build as b; b.build_sdist(sys.argv[1])", out], cwd=ROOT)
    assert sorted(p.name for p in out.iterdir()) == [f"zaviv-{VERSION}.tar.gz"]
    return out


@pytest.mark.packaging
def test_the_sdist_installs_with_pip_and_holds_sources_only(dist, tmp_path):
    with tarfile.open(dist / f"zaviv-{VERSION}.tar.gz") as t:
        names = t.getnames()
    assert f"zaviv-{VERSION}/src/module/module.cpp" in names
    assert [n for n in names if n.endswith((".so", ".whl", ".a", ".o"))] == []
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    bin_dir = fresh_venv(tmp_path / "venv", env)
    run([bin_dir / "python", "-m", "pip", "install", "-q", dist / f"zaviv-{VERSION}.tar.gz"], env=env)
    assert run([bin_dir / "python", "-c", "import zaviv, zaviv_tools._native; print(zaviv.__version__)"],
               env=env, cwd=tmp_path) == f"{VERSION}\n"
    assert run([bin_dir / "zaviv", "--version"], env=env) == run([Path(sys.executable).parent / "zaviv", "--version"])
