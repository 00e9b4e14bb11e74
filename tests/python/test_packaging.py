"""The wheel that `pip wheel .` builds: its tag, its version and what it installs."""
import fcntl
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import zaviv

ROOT = Path(__file__).resolve().parents[2]


def build_wheel(out: Path) -> Path:
    # The wheel is built in build/<wheel tag>, the directory that scripts/bootstrap
    # installs from; its lock keeps two builds out of that directory at once.
    with open(ROOT / "build" / ".bootstrap.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        r = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q",
                            "-w", str(out), "."], cwd=ROOT, capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stdout + r.stderr
    wheels = list(out.glob("*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_is_cp39_with_the_module_version_the_extension_and_its_stubs(tmp_path):
    wheel = build_wheel(tmp_path)
    assert zaviv.__version__ == "0.8.0"
    assert wheel.name == f"zaviv-{zaviv.__version__}-cp39-cp39-linux_x86_64.whl"

    with zipfile.ZipFile(wheel) as z:
        names = set(z.namelist())
        metadata = z.read(f"zaviv-{zaviv.__version__}.dist-info/METADATA").decode()
        stub = z.read("zaviv/__init__.pyi").decode()
    extension = "zaviv" + sysconfig.get_config_var("EXT_SUFFIX")
    assert {extension, "zaviv/__init__.pyi", "zaviv/py.typed"} <= names
    assert f"\nVersion: {zaviv.__version__}\n" in metadata
    assert stub == (ROOT / "src/module/zaviv.pyi").read_text()
    # Nothing else lands in site-packages beside the module, its stubs and its metadata.
    assert {n.split("/")[0] for n in names} == {extension, "zaviv", f"zaviv-{zaviv.__version__}.dist-info"}
