"""What users install: the manylinux wheel that scripts/wheel makes (built once for this
module), installed into a fresh CPython 3.9 environment; and that what the tests import
is the installed package as it stands in the repository. (The sdist: test_sdist.py, apart
so that the two builds run on different test workers.)"""
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

import zaviv
import zaviv_tools
from zaviv_tools import _native
import make_sample
from installs import VERSION, fresh_venv, run

ROOT = Path(__file__).resolve().parents[2]
WHEEL = f"zaviv-{VERSION}-cp39-cp39-manylinux2014_x86_64.manylinux_2_17_x86_64.whl"
EXTENSION = "zaviv" + sysconfig.get_config_var("EXT_SUFFIX")


@pytest.fixture(scope="module")
def dist(tmp_path_factory) -> Path:
    out = tmp_path_factory.mktemp("dist")
    r = subprocess.run(["bash", str(ROOT / "scripts" / "wheel"), str(out)], capture_output=True, text=True,
                       timeout=3000)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    assert sorted(p.name for p in out.iterdir()) == [WHEEL, f"zaviv-{VERSION}.tar.gz"]
    return out


def rendered_sample(zaviv_command: Path, tmp: Path, env=None) -> dict:
    """Every file that `zaviv render` writes for the sample, by path below its output."""
    _, bounce, shadow = make_sample.write_sample(tmp / "sample")
    run([zaviv_command, "render", bounce, shadow, "--out", tmp / "out"], env=env)
    return {str(p.relative_to(tmp / "out")): p.read_bytes() for p in sorted((tmp / "out").rglob("*")) if p.is_file()}


def glibc_version(tag: str) -> tuple:
    return tuple(int(x) for x in tag[len("GLIBC_"):].split("."))


@pytest.mark.packaging
def test_the_wheel_is_manylinux_2_17_and_its_extensions_need_no_newer_glibc_and_no_libstdcxx(dist, tmp_path):
    report = run([Path(sys.executable).parent / "auditwheel", "show", dist / WHEEL])
    assert '"manylinux_2_17_x86_64"' in report.split("is consistent with the following platform tag:")[1], report
    with zipfile.ZipFile(dist / WHEEL) as z:
        z.extractall(tmp_path)
    for name in (EXTENSION, NATIVE):
        with open(tmp_path / name, "rb") as f:
            elf = ELFFile(f)
            dynamic = next(s for s in elf.iter_sections() if isinstance(s, DynamicSection))
            needed = {t.needed for t in dynamic.iter_tags() if t.entry.d_tag == "DT_NEEDED"}
            versions = {aux.name for s in elf.iter_sections() if isinstance(s, GNUVerNeedSection)
                        for _, auxes in s.iter_versions() for aux in auxes}
        assert needed <= {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                          "ld-linux-x86-64.so.2"}, (name, needed)
        assert {v for v in versions if not v.startswith("GLIBC_")} == set(), (name, versions)
        assert max(glibc_version(v) for v in versions) <= (2, 17), (name, versions)


@pytest.mark.packaging
def test_the_wheel_holds_both_extensions_the_stubs_and_the_package_and_no_cxx_source(dist):
    with zipfile.ZipFile(dist / WHEEL) as z:
        names = set(z.namelist())
        metadata = z.read(f"zaviv-{VERSION}.dist-info/METADATA").decode()
        stub = z.read("zaviv/__init__.pyi").decode()
        entry_points = z.read(f"zaviv-{VERSION}.dist-info/entry_points.txt").decode()
        tools = {n: z.read(n) for n in names if n.startswith("zaviv_tools/") and not n.endswith("/")}
    assert zaviv.__version__ == VERSION
    assert {EXTENSION, "zaviv/__init__.pyi", "zaviv/py.typed"} <= names
    assert f"\nVersion: {VERSION}\n" in metadata
    assert stub == (ROOT / "src/module/zaviv.pyi").read_text()
    # The package, typed, with its own extension (built, its source left out), its stub,
    # its command and its dependencies.
    assert tools.pop(NATIVE, None) is not None
    assert tools == source_of_tools()
    assert {"zaviv_tools/py.typed", "zaviv_tools/_native.pyi"} <= set(tools)
    assert "[console_scripts]\nzaviv = zaviv_tools.cli:main\n" in entry_points
    assert {"Requires-Dist: Pillow>=10.1", "Requires-Dist: tqdm>=4.62", "Requires-Dist: Jinja2>=3.0"} <= set(
        metadata.splitlines())
    assert [n for n in names if n.endswith((".cpp", ".cc", ".h", ".hpp"))] == []
    # The libraries linked into the extensions, with their licences.
    assert {f"zaviv-{VERSION}.dist-info/licenses/third-party/{n}.txt" for n in ("ISA-L", "libdeflate", "giflib")} \
        <= names
    # Nothing else lands in site-packages beside the module, its stubs, the package and
    # the metadata.
    assert {n.split("/")[0] for n in names} == {EXTENSION, "zaviv", "zaviv_tools", f"zaviv-{VERSION}.dist-info"}


@pytest.mark.packaging
def test_the_wheel_installed_where_there_is_no_compiler_renders_the_sample_as_the_source_build(dist, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "CMAKE_PREFIX_PATH")}
    bin_dir = fresh_venv(tmp_path / "venv", env)
    env["PATH"] = str(bin_dir)
    assert [t for t in ("cc", "gcc", "c++", "g++", "clang", "zig", "cmake") if shutil.which(t, path=env["PATH"])] == []
    run([bin_dir / "python", "-m", "pip", "install", "-q", "--only-binary", ":all:", dist / WHEEL], env=env)

    where = run([bin_dir / "python", "-c", "import zaviv, zaviv_tools._native as n; print(zaviv.__file__, n.__file__)"],
                env=env, cwd=tmp_path)
    assert all(Path(f).is_relative_to(tmp_path / "venv") for f in where.split()), where
    # The same compressor as the source build's, linked in: a wheel with another would
    # still write valid files, though not these bytes.
    assert run([bin_dir / "python", "-c", "import zaviv_tools._native as n; print(n.COMPRESSION)"],
               env=env, cwd=tmp_path) == f"{_native.COMPRESSION}\n"
    assert run([bin_dir / "zaviv", "--version"], env=env) == run([Path(sys.executable).parent / "zaviv", "--version"])
    (tmp_path / "wheel").mkdir()
    (tmp_path / "source").mkdir()
    from_wheel = rendered_sample(bin_dir / "zaviv", tmp_path / "wheel", env)
    assert from_wheel == rendered_sample(Path(sys.executable).parent / "zaviv", tmp_path / "source")
    assert len(from_wheel) > 10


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


@pytest.mark.typecheck
def test_zaviv_tools_passes_a_strict_type_check_as_installed(tmp_path):
    # From elsewhere, so that mypy finds the installed package through its py.typed.
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-p", "zaviv_tools"],
                       cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
