import glob
import json
import os
import shutil
import subprocess
import sys

import pytest

import zaviv
from conftest import run_python

CLASSES = ["KivInfo", "KivData", "KivFrame", "KivPixelSet", "KivPixelBlock",
           "KivFrameBufferObject", "KivFrameBuffer", "PalFColor", "PalF", "KivF"]
NO_CONSTRUCTOR = ["KivInfo", "KivData", "KivFrame", "KivPixelSet", "KivPixelBlock",
                  "KivFrameBufferObject", "PalFColor"]
# What CPython puts into every extension module's namespace by itself.
INTERPRETER_NAMES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_module_attributes():
    assert zaviv.__doc__ == "ZT1 animation graphics parser for Python"
    assert type(zaviv.__version__) is str and zaviv.__version__ == "0.8.0"


def test_namespace_holds_the_version_then_the_ten_classes_in_registration_order():
    names = [n for n in vars(zaviv) if n not in INTERPRETER_NAMES]
    assert names == ["__version__"] + CLASSES
    assert all(isinstance(getattr(zaviv, n), type) for n in CLASSES)
    assert [n for n in dir(zaviv) if not n.startswith("__")] == sorted(CLASSES)


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_class_without_constructor_refuses_instantiation(name):
    # pybind11 names the class by its qualified name, module included.
    with pytest.raises(TypeError) as e:
        getattr(zaviv, name)()
    assert str(e.value) == f"zaviv.{name}: No constructor defined!"


# An object made by __new__ alone has no native value behind it: using one must raise,
# never read uninitialised memory or crash (hence a fresh interpreter per case).
NEW_ALONE = [(name, "x", f"zaviv.{name}: No constructor defined!") for name in NO_CONSTRUCTOR] + [
    ("KivF", "x.load('a')", "zaviv.KivF: the object was made by __new__ without its constructor"),
    ("KivF", "x.data()", "zaviv.KivF: the object was made by __new__ without its constructor"),
    ("PalF", "x.colors()", "zaviv.PalF: the object was made by __new__ without its constructor"),
    ("PalF", "x.save('a')", "zaviv.PalF: the object was made by __new__ without its constructor"),
    ("KivFrameBuffer", "x.get_buffer()",
     "zaviv.KivFrameBuffer: the object was made by __new__ without its constructor"),
]


@pytest.mark.parametrize("name, use, message", NEW_ALONE)
def test_object_made_by_new_alone_refuses_every_use(name, use, message):
    r = run_python(f"import zaviv\ntry:\n    x = zaviv.{name}.__new__(zaviv.{name})\n    {use}\n"
                   f"except TypeError as e:\n    print(e)")
    assert (r.returncode, r.stdout, r.stderr) == (0, message + "\n", "")


@pytest.mark.parametrize("name", ["PalF", "KivF"])
def test_classes_with_a_default_constructor(name):
    assert type(getattr(zaviv, name)()) is getattr(zaviv, name)


def _pyenv_python(minor):
    try:
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = sorted(glob.glob(os.path.join(root, "versions", f"3.{minor}.*", "bin", "python3")))
    if not found:
        pytest.skip(f"pyenv under {root} has no CPython 3.{minor} to try the version guard with")
    return found[-1]


# Imports the copy in folder and prints what happened, with the interpreter's version text.
IMPORT_COPY = """
import json, sys
sys.path.insert(0, {folder!r})
try:
    import zaviv
    print(json.dumps(["ok", zaviv.__file__, sys.version]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e), sys.version]))
"""


@pytest.fixture
def module_copy(tmp_path):
    """The built extension copied into its own folder under the plain name zaviv.so."""
    copy = tmp_path / "zaviv.so"
    shutil.copyfile(zaviv.__file__, copy)
    return copy


def _import_copy(python, copy):
    r = run_python(IMPORT_COPY.format(folder=str(copy.parent)), cwd=str(copy.parent), python=python)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.mark.parametrize("minor", [6, 7, 8, 10, 13])
def test_version_guard_refuses_other_interpreters(minor, module_copy):
    kind, message, version = _import_copy(_pyenv_python(minor), module_copy)
    assert version.startswith(f"3.{minor}.")
    assert (kind, message) == ("ImportError", "Python version mismatch: module was compiled for Python 3.9, "
                                              f"but the interpreter version is incompatible: {version}.")


def test_version_guard_admits_3_9(module_copy):
    assert _import_copy(sys.executable, module_copy) == ["ok", str(module_copy), sys.version]
