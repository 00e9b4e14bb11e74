"""The rooms' one direction, as the manual's layout section (docs/development.md) states
it: a core room in src/ includes only rooms above it in its list, and a module of
zaviv_tools imports only modules above it in the package's list (or beside it in one
row), with no circle. That page is the one place that says the order; this reads it
from there."""
import ast
import re
from pathlib import Path

import pytest

from conftest import ROOT

PAGE = (ROOT / "docs" / "development.md").read_text(encoding="utf-8")
LAYOUT = PAGE[PAGE.index("\n## Layout\n"):].split("\n## ")[1]
PACKAGE = ROOT / "zaviv_tools"

# Where a module of the package reaches below itself today, with the reason.
EXCEPTIONS = {
    ("sheet", "__init__"): "the version for the sheet's meta, which __init__ sets before it imports any room",
    ("cli", "__init__"): "the version for --version, as for the sheet",
}


def table_rows(title: str, which: int = 0) -> list:
    """The backticked names of each row of the layout table whose header is `title`
    (the which-th such table), one list per row, in the page's order."""
    lines = LAYOUT.splitlines()
    start = [i for i, text in enumerate(lines) if text == title][which] + 2
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        first = line.split("|")[1]
        rows.append(re.findall(r"`([^`]+)`", first))
    return rows


def src_rooms() -> list:
    rows = [names[0] for names in table_rows("| Path | Contents |")]
    return [name[len("src/"):] for name in rows if name.startswith("src/")]


def package_ranks() -> dict:
    """Each listed module (`cli`, `commands`, ...) to its row in the package's table."""
    ranks = {}
    for rank, names in enumerate(table_rows("| Module | Contents |")):
        for name in names:
            ranks[name.rstrip("/").removesuffix(".py")] = rank
    return ranks


def violations(ranks: dict, edges: set) -> list:
    """What breaks the rooms' direction in `edges` ((from, to) pairs of rooms): a room
    reaching one below it in `ranks`, and every circle among rooms."""
    found = [f"{a} reaches {b}, below it" for a, b in sorted(edges) if ranks[b] > ranks[a]]
    graph = {}
    for a, b in edges:
        if a != b:
            graph.setdefault(a, set()).add(b)
    done, path = set(), []

    def visit(room):
        if room in path:
            found.append("circle: " + " -> ".join(path[path.index(room):] + [room]))
            return
        if room in done:
            return
        path.append(room)
        for nxt in sorted(graph.get(room, ())):
            visit(nxt)
        path.pop()
        done.add(room)

    for room in sorted(graph):
        visit(room)
    return found


@pytest.mark.parametrize("edges, expected", [
    ({("b", "a"), ("c", "a"), ("c", "b")}, []),
    ({("a", "b")}, ["a reaches b, below it"]),
    ({("b", "c"), ("c", "b")}, ["circle: b -> c -> b"]),
    ({("a", "a"), ("c", "c")}, []),
], ids=["downhill", "upward", "circle-in-a-row", "inside-a-room"])
def test_violations_finds_upward_reaches_and_circles(edges, expected):
    assert violations({"a": 0, "b": 1, "c": 1}, edges) == expected


def test_the_core_rooms_include_only_rooms_above_them_in_the_layout():
    rooms = src_rooms()
    assert sorted(rooms) == sorted(p.name for p in (ROOT / "src").iterdir() if p.is_dir())
    ranks = {room: i for i, room in enumerate(rooms)}
    edges = set()
    for room in rooms:
        for path in sorted((ROOT / "src" / room).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                for target in re.findall(r'^\s*#\s*include\s+"([a-z_]+)/', path.read_text(), re.M):
                    assert target in ranks, f"{path.relative_to(ROOT)} includes {target}/, not a room"
                    edges.add((room, target))
    assert violations(ranks, edges) == []


def test_the_repository_table_names_paths_that_exist_and_every_fixture_maker():
    listed = [name for names in table_rows("| Path | Contents |", 1) for name in names]
    assert [name for name in listed if not (ROOT / name).exists()] == []
    makers = sorted(f"fixtures/{p.name}" for p in (ROOT / "fixtures").glob("*.py"))
    assert [name for name in makers if name not in listed] == []


def module_name(path: Path) -> str:
    parts = list(path.relative_to(PACKAGE).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts) or "__init__"


def imported(path: Path) -> set:
    """The package's modules that the file at `path` imports, by dotted name below
    zaviv_tools ("__init__" for the package itself), in every form: relative, absolute, in a
    function or at the top."""
    name = module_name(path).split(".")
    package = [] if name == ["__init__"] else name if path.name == "__init__.py" else name[:-1]
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            bases = [a.name.split(".")[1:] for a in node.names if a.name.split(".")[0] == "zaviv_tools"]
            found.update(".".join(b) or "__init__" for b in bases)
            continue
        if not isinstance(node, ast.ImportFrom):
            continue
        dotted = (node.module or "").split(".")
        if node.level:
            base = package[:len(package) - (node.level - 1)] + [d for d in dotted if d]
        elif dotted[0] == "zaviv_tools":
            base = dotted[1:]
        else:
            continue
        for alias in node.names:
            sub = PACKAGE.joinpath(*base, alias.name)
            is_module = sub.is_dir() or any(sub.with_suffix(s).is_file() for s in (".py", ".pyi"))
            found.add(".".join(base + [alias.name]) if is_module else ".".join(base) or "__init__")
    return found


def test_the_package_modules_import_only_modules_above_them_in_the_layout():
    ranks = package_ranks()
    # The package's face re-exports every room, and `python -m` runs the command.
    ranks["__init__"] = ranks["__main__"] = len(ranks)

    def room(module):
        return module.split(".")[0] if module.split(".")[0] in ranks else module

    modules = {module_name(p): p for p in sorted(PACKAGE.rglob("*.py"))}
    assert sorted({room(m) for m in modules} - set(ranks)) == []
    assert sorted(set(ranks) - {room(m) for m in modules}) == []
    edges, excepted = set(), set()
    for module, path in modules.items():
        for target in imported(path) - {"_native"}:
            assert room(target) in ranks, f"{module} imports zaviv_tools.{target}, which is not a module"
            (excepted if (module, target) in EXCEPTIONS else edges).add((room(module), room(target)))
    assert violations(ranks, edges) == []
    assert excepted == set(EXCEPTIONS), "an exception no longer needed: drop it"
