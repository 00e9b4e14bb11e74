"""The wheel that `pip wheel .` builds: its tag, its version and what it installs; and
that what the tests import is the installed package as it stands in the repository."""
import fcntl
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import zaviv
import zaviv_tools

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
        entry_points = z.read(f"zaviv-{zaviv.__version__}.dist-info/entry_points.txt").decode()
        tools = {n: z.read(n) for n in names if n.startswith("zaviv_tools/")}
    extension = "zaviv" + sysconfig.get_config_var("EXT_SUFFIX")
    assert {extension, "zaviv/__init__.pyi", "zaviv/py.typed"} <= names
    assert f"\nVersion: {zaviv.__version__}\n" in metadata
    assert stub == (ROOT / "src/module/zaviv.pyi").read_text()
    # The package, typed, with its own extension (built, its source left out), its
    # command and its dependencies.
    assert tools.pop(NATIVE, None) is not None
    assert tools == source_of_tools()
    assert "zaviv_tools/py.typed" in tools
    assert "[console_scripts]\nzaviv = zaviv_tools.cli:main\n" in entry_points
    assert {"Requires-Dist: Pillow>=10.1", "Requires-Dist: tqdm>=4.62"} <= set(metadata.splitlines())
    # Nothing else lands in site-packages beside the module, its stubs, the package and
    # the metadata.
    assert {n.split("/")[0] for n in names} == {extension, "zaviv", "zaviv_tools",
                                                f"zaviv-{zaviv.__version__}.dist-info"}


NATIVE = "zaviv_tools/_native" + sysconfig.get_config_var("EXT_SUFFIX")


def source_of_tools():
    """The package's files in the repository, as they install: C++ sources are built."""
    return {f"zaviv_tools/{p.relative_to(ROOT / 'zaviv_tools')}": p.read_bytes()
            for p in (ROOT / "zaviv_tools").rglob("*")
            if p.is_file() and "__pycache__" not in p.parts and p.suffix != ".cpp"}


def test_the_tests_import_the_installed_zaviv_tools_as_it_stands_in_the_repository():
    installed = Path(zaviv_tools.__file__).parent
    assert installed != ROOT / "zaviv_tools"
    installed_files = {f"zaviv_tools/{p.relative_to(installed)}": p.read_bytes()
                       for p in installed.rglob("*") if p.is_file() and "__pycache__" not in p.parts}
    assert installed_files.pop(NATIVE, None) is not None
    assert installed_files == source_of_tools()


def test_zaviv_tools_passes_a_strict_type_check_as_installed(tmp_path):
    # From elsewhere, so that mypy finds the installed package through its py.typed.
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-p", "zaviv_tools"],
                       cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
