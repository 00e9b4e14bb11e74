"""The type stubs against the module as installed: stubtest, the signatures that
stubtest cannot see, and a type checker using them."""
import ast
import subprocess
import sys
from pathlib import Path

import pytest

import zaviv

ROOT = Path(__file__).resolve().parents[2]
INSTALLED_STUB = Path(zaviv.__file__).parent / "zaviv" / "__init__.pyi"

# Classes that bind no constructor inherit pybind11's __init__(self, *args, **kwargs),
# which only raises TypeError; the stubs leave those classes without an __init__.
ALLOWLIST = "".join(
    f"zaviv.{name}.__init__\n"
    for name in ("KivInfo", "KivData", "KivFrame", "KivPixelSet", "KivPixelBlock", "KivFrameBufferObject", "PalFColor"))


def mypy(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def test_installed_stubs_are_the_sources():
    assert INSTALLED_STUB.read_text() == (ROOT / "src/module/zaviv.pyi").read_text()
    assert (INSTALLED_STUB.parent / "py.typed").is_file()


@pytest.mark.typecheck
def test_stubtest_passes(tmp_path):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(ALLOWLIST)
    # Run outside the repository so that only the installed stubs can be found.
    r = mypy("mypy.stubtest", "zaviv", "--allowlist", str(allowlist), cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.strip() == "Success: no issues found in 1 module"


# --- Signatures. pybind11 methods have no inspectable signature, so stubtest checks
# only that they exist; their parameters are compared here with the signature lines
# that pybind11 writes into each method's __doc__.

def split_top_level(text):
    """Splits on commas that are outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, ch in enumerate(text):
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def runtime_signatures(func):
    """[(name or None when positional-only, default or NO_DEFAULT), ...] per overload,
    without self, from pybind11's signature lines."""
    name = func.__name__
    lines = [line for line in func.__doc__.splitlines() if line.strip()]
    if lines[1:2] == ["Overloaded function."]:
        lines = [line.split(". ", 1)[1] for line in lines[2:]]
    sigs = []
    for line in lines:
        assert line.startswith(name + "(")
        params = split_top_level(line[len(name) + 1:line.rindex(") -> ")])
        assert params[0].startswith("self: ")
        sig = []
        for param in params[1:]:
            head, _, default = param.partition(" = ")
            pname = head.split(":")[0]
            sig.append((None if pname.startswith("arg") and pname[3:].isdigit() else pname,
                        ast.literal_eval(default) if default else NO_DEFAULT))
        sigs.append(sig)
    return sigs


NO_DEFAULT = object()


def stub_signature(node):
    args = node.args
    assert not args.vararg and not args.kwarg and not args.kwonlyargs
    params = [(None, a) for a in args.posonlyargs] + [(a.arg, a) for a in args.args]
    assert params[0][1].arg == "self"
    defaults = [NO_DEFAULT] * (len(params) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    return [(name, default) for (name, _), default in zip(params[1:], defaults[1:])]


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def stub_classes():
    """{class: {"methods": {name: [signature per overload]}, "attrs": {name: read_only}}}"""
    tree = ast.parse(INSTALLED_STUB.read_text())
    classes = {}
    for cls in tree.body:
        if not isinstance(cls, ast.ClassDef) or cls.name.startswith("_"):
            continue
        methods, attrs = {}, {}
        for node in cls.body:
            if isinstance(node, ast.AnnAssign):
                attrs[node.target.id] = False
            elif isinstance(node, ast.FunctionDef) and is_property(node):
                attrs[node.name] = True
            elif isinstance(node, ast.FunctionDef):
                methods.setdefault(node.name, []).append(stub_signature(node))
        classes[cls.name] = {"methods": methods, "attrs": attrs}
    return classes


def runtime_classes():
    classes = {}
    for name, cls in vars(zaviv).items():
        if not isinstance(cls, type):
            continue
        members = {k: v for k, v in vars(cls).items() if not k.startswith("_") or k == "__init__"}
        classes[name] = {
            # A class without a constructor has pybind11's generic __init__ slot wrapper.
            "methods": {k: runtime_signatures(v) for k, v in members.items()
                        if type(v).__name__ == "instancemethod"},
            "attrs": {k: v.fset is None for k, v in members.items() if isinstance(v, property)},
        }
    return classes


def test_stub_classes_methods_and_attributes_match_runtime():
    stub, runtime = stub_classes(), runtime_classes()
    assert sorted(stub) == sorted(runtime)
    for name in runtime:
        assert stub[name] == runtime[name], name


@pytest.mark.parametrize("doc, expected", [
    ("load(self: zaviv.KivF, file_name: str, color_profile: typing.SupportsInt | typing.SupportsIndex = 0, "
     "io_pal: str = '') -> zaviv.KivData\n", [[("file_name", NO_DEFAULT), ("color_profile", 0), ("io_pal", "")]]),
    ("load(*args, **kwargs)\nOverloaded function.\n\n1. load(self: zaviv.PalF, arg0: dict[str, int]) -> None\n\n"
     "2. load(self: zaviv.PalF) -> str\n", [[(None, NO_DEFAULT)], []]),
])
def test_runtime_signature_parser(doc, expected):
    def load():
        pass
    load.__doc__ = doc
    assert runtime_signatures(load) == expected


@pytest.mark.typecheck
def test_type_checker_finds_and_applies_the_stubs(tmp_path):
    (tmp_path / "use.py").write_text(
        "import zaviv\n"
        "k = zaviv.KivF()\n"
        "d = k.load(b'walk', io_pal='a.pal')\n"
        "reveal_type(d)\n"
        "d.frames\n"
        "reveal_type(k.get_frame_buffer()[0].pixels)\n"
        "reveal_type(k.data().frames[0].is_shadow)\n"
        "p = k.data().palette\n"
        "reveal_type(p.location())\n"
        "p.location(1)\n"
        "reveal_type(p.load('a.pal'))\n"
        "zaviv.KivFrameBuffer(data=k.data())\n")
    r = mypy("mypy", "--no-incremental", "--no-error-summary", "--hide-error-context", "use.py", cwd=tmp_path)
    # Lines about the stub itself ("defined here") name the installation; keep ours.
    assert [line for line in r.stdout.splitlines() if line.startswith("use.py:")] == [
        'use.py:4: note: Revealed type is "Union[zaviv.KivData, None]"',
        'use.py:5: error: Item "None" of "Optional[KivData]" has no attribute "frames"  [union-attr]',
        'use.py:6: note: Revealed type is "builtins.bytes"',
        'use.py:7: note: Revealed type is "builtins.int"',
        'use.py:9: note: Revealed type is "builtins.str"',
        'use.py:10: error: No overload variant of "location" of "PalF" matches argument type "int"  [call-overload]',
        'use.py:10: note: Possible overload variants:',
        'use.py:10: note:     def location(self, Union[str, bytes, bytearray], /) -> None',
        'use.py:10: note:     def location(self) -> str',
        'use.py:11: note: Revealed type is "Union[Literal[1], Literal[-1], Literal[-2]]"',
        'use.py:12: error: Unexpected keyword argument "data" for "KivFrameBuffer"  [call-arg]',
    ], r.stderr


@pytest.mark.typecheck
def test_examples_type_check_against_the_stubs(tmp_path):
    # tqdm has no type information; everything else, zaviv included, must be found.
    r = mypy("mypy", "--cache-dir", str(tmp_path), "--disable-error-code=import-untyped",
             "examples", "fixtures/make_sample.py", cwd=ROOT)
    assert r.returncode == 0, r.stdout + r.stderr
