"""MkDocs hook: writes the generated parts of the manual into its pages at build time,
so that they cannot drift from what they describe.

    <!-- help: render -->             `zaviv render --help`, from the command's own parser
    <!-- help: palette convert -->    a subcommand of a command
    <!-- help: -->                    `zaviv --help`
    <!-- api: zaviv -->               the module, from its type stubs
    <!-- api: zaviv_tools -->         the package's public names (its __all__), from the
                                      installed package's signatures and docstrings
    <!-- api: zaviv_tools.info describe -->   named members of one of its modules

A marker that names nothing known fails the build."""
import argparse
import ast
import importlib
import inspect
import os
import re
from pathlib import Path
from typing import Any, Iterator, List

from zaviv_tools.cli import build_parser

MARKER = re.compile(r"^<!-- (help|api):(.*?)-->$", re.M)
# The width that --help is rendered at, whatever the terminal that builds the site.
HELP_COLUMNS = "88"
STUB = Path(__file__).resolve().parents[2] / "src" / "module" / "zaviv.pyi"


def on_page_markdown(markdown: str, **_: Any) -> str:
    return MARKER.sub(lambda m: command_help(m.group(2).split()) if m.group(1) == "help" else api(m.group(2).split()),
                      markdown)


def command_help(words: List[str]) -> str:
    """The help of `zaviv WORDS... --help`, as a code block."""
    previous = os.environ.get("COLUMNS")
    os.environ["COLUMNS"] = HELP_COLUMNS
    try:
        parser = build_parser()
        for word in words:
            parser = subparsers_of(parser)[word]
        text = parser.format_help()
    finally:
        if previous is None:
            del os.environ["COLUMNS"]
        else:
            os.environ["COLUMNS"] = previous
    return f"```text\n$ {' '.join(['zaviv', *words, '--help'])}\n{text.rstrip()}\n```"



def subparsers_of(parser: argparse.ArgumentParser) -> dict:
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return dict(action.choices)
    raise KeyError(f"{parser.prog} has no subcommands")


def api(words: List[str]) -> str:
    module, names = words[0], words[1:]
    if module == "zaviv":
        return "\n\n".join(stub_entries(STUB, names))
    return "\n\n".join(package_entries(module, names))


# --- the module, from its stubs -------------------------------------------------------

def stub_entries(path: Path, names: List[str]) -> Iterator[str]:
    tree = ast.parse(path.read_text(encoding="utf-8"))
    body = [node for node in tree.body if public(node)]
    wanted = names or [name_of(node) for node in body]
    by_name = {name_of(node): node for node in body}
    for name in wanted:
        node = by_name[name]
        if isinstance(node, ast.ClassDef):
            yield f"### `{name}`\n\n{doc_of(node)}\n\n" + "\n".join(stub_members(node.body))
        else:
            yield from stub_members([node])


def public(node: ast.AST) -> bool:
    name = name_of(node)
    return bool(name) and (not name.startswith("_") or name == "__version__")


def name_of(node: ast.AST) -> str:
    if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
        return node.name
    if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        return node.target.id
    return ""


def doc_of(node: ast.AST) -> str:
    return inspect.cleandoc(ast.get_docstring(node) or "") if isinstance(node, (ast.ClassDef, ast.FunctionDef)) else ""


def stub_members(body: List[ast.stmt]) -> Iterator[str]:
    """Each attribute, property and method of a stub class body as a list item: its
    signature, then its docstring (for an attribute, the string that follows it)."""
    for i, node in enumerate(body):
        if not public(node) and name_of(node) != "__init__":
            continue
        if isinstance(node, ast.AnnAssign):
            after = body[i + 1] if i + 1 < len(body) else None
            doc = after.value.value if isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant) else ""
            yield item(f"{name_of(node)}: {ast.unparse(node.annotation)}", doc)
        elif isinstance(node, ast.FunctionDef):
            decorators = {ast.unparse(d) for d in node.decorator_list}
            returns = f" -> {ast.unparse(node.returns)}" if node.returns else ""
            if "property" in decorators:
                yield item(f"{node.name}: {ast.unparse(node.returns)} (read-only)", doc_of(node))
            else:
                args = ast.unparse(node.args).removeprefix("self, ").removeprefix("self")
                yield item(f"{node.name}({args}){returns}", doc_of(node))


def item(signature: str, doc: str) -> str:
    text = f"- `{signature}`"
    if doc.strip():
        text += "\n\n" + "\n".join(f"    {line}" if line else "" for line in inspect.cleandoc(doc).splitlines())
    return text + "\n"


# --- the package, from its signatures and docstrings ---------------------------------

def package_entries(module_name: str, names: List[str]) -> Iterator[str]:
    module = importlib.import_module(module_name)
    for name in names or module.__all__:
        obj = getattr(module, name)
        title = f"{module_name}.{name}"
        if inspect.isclass(obj):
            yield f"### `{title}`\n\n" + "\n".join(class_members(obj))
        elif callable(obj):
            yield f"### `{title}`\n\n`{name}{signature(obj)}`\n\n{inspect.getdoc(obj) or ''}"
        else:
            yield f"### `{title}`\n\n`{obj!r}`"


# The package's own words for the types that its signatures spell out in full.
SHORTER = [
    (re.compile(r"Union\[str, bytes, ForwardRef\('os\.PathLike\[str\]'\)(, NoneType)?\]"),
     lambda m: "Optional[PathLike]" if m.group(1) else "PathLike"),
    (re.compile(r"ForwardRef\('([^']*)'\)"), lambda m: m.group(1)),
    (re.compile(r"-> '([A-Za-z_.]+)'$"), lambda m: f"-> {m.group(1)}"),
    (re.compile(r"Tuple\[int, int, int, int\]"), lambda m: "Color"),
    (re.compile(r"\bzaviv_tools\.(_types|builder|animation|_native)\.|\bPIL\.Image\.(?=Image\b)"), lambda m: ""),
    (re.compile(r"\((self|cls)(, |\))"), lambda m: "(" if m.group(2) == ", " else "()"),
]


def signature(obj: Any) -> str:
    try:
        text = str(inspect.signature(obj))
    except ValueError:
        return "(...)"
    for pattern, replacement in SHORTER:
        text = pattern.sub(replacement, text)
    return text


def class_members(cls: type) -> Iterator[str]:
    if issubclass(cls, BaseException):
        bases = ", ".join(b.__name__ for b in cls.__bases__)
        yield f"An exception: a subclass of `{bases}`.\n\n{own_doc(cls)}\n"
        return
    yield f"`{cls.__name__}{signature(cls)}`\n\n{own_doc(cls)}\n"
    for name, member in vars(cls).items():
        if name.startswith("_") or name in getattr(cls, "_fields", ()):
            continue
        if isinstance(member, property):
            yield item(f"{name} (property)", inspect.getdoc(member) or "")
        elif isinstance(member, (staticmethod, classmethod)):
            yield item(f"{name}{signature(member.__func__)}", inspect.getdoc(member.__func__) or "")
        elif inspect.isfunction(member):
            yield item(f"{name}{signature(member)}", inspect.getdoc(member) or "")


def own_doc(cls: type) -> str:
    """The class's own docstring, not one inherited from a base or made by dataclass."""
    doc = cls.__dict__.get("__doc__") or ""
    return "" if doc.startswith(f"{cls.__name__}(") else inspect.cleandoc(doc)
