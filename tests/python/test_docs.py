"""Every example of the README and the manual (docs/), run as a reader runs it, in the
page's order, in a folder of its own that holds the sample project (out/sample) and
links to the repository's fixtures/ and examples/:

- a ```python block runs; where it holds `>>>` lines, each output shown is checked;
- a ```console block runs each `$ ` line in bash, with the installed zaviv command and
  Python first on PATH, and checks the lines after it against what the command printed
  on standard output and standard error; `...` stands for any text, and a last line
  `[exit N]` for a command that fails with that status;
- blocks of any other language (```sh, ```text) only show: installing, the clone's
  scripts, file contents, generated reference.

scripts/docs runs this file (the docs stage of the test command)."""
import doctest
import os
import re
import runpy
import subprocess
import sys
import types
from pathlib import Path
from typing import List, Optional, Tuple

import pytest
from PIL import Image
from sybil import Sybil
from sybil.example import SybilFailure
from sybil.parsers.markdown import CodeBlockParser, PythonCodeBlockParser

import zaviv_tools
import make_sample
from conftest import ROOT

pytestmark = pytest.mark.docs

PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
OPTIONS = doctest.ELLIPSIS


def commands(block: str) -> List[Tuple[str, str]]:
    """The `$ ` lines of a console block, each with the output shown below it."""
    pairs: List[Tuple[str, str]] = []
    for line in block.splitlines(keepends=True):
        if line.startswith("$ "):
            pairs.append((line[2:].rstrip("\n"), ""))
        elif pairs:
            pairs[-1] = (pairs[-1][0], pairs[-1][1] + line)
        elif line.strip():
            raise ValueError(f"a console block starts with output, not a `$ ` line: {line!r}")
    return pairs


def run_console(example) -> Optional[str]:
    for command, expected in commands(example.parsed):
        env = dict(os.environ, PYTHONUNBUFFERED="1", COLUMNS="88",
                   PATH=os.pathsep.join([str(Path(sys.executable).parent), os.environ.get("PATH", "")]))
        run = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, env=env, timeout=300)
        got = run.stdout + (f"[exit {run.returncode}]\n" if run.returncode else "")
        if not doctest.OutputChecker().check_output(expected, got, OPTIONS):
            return f"$ {command}\nexpected:\n{expected}got:\n{got}"
    return None


SYBIL = Sybil(parsers=[PythonCodeBlockParser(doctest_optionflags=OPTIONS), CodeBlockParser("console", run_console)])


@pytest.fixture
def workspace(tmp_path, monkeypatch):
    """A folder as a page's reader has it: the sample project, fixtures/ and examples/."""
    make_sample.write_sample(tmp_path / "out" / "sample")
    for name in ("fixtures", "examples"):
        (tmp_path / name).symlink_to(ROOT / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run_page(path: Path) -> int:
    """Runs every example of the page at path in order; gives how many ran."""
    examples = list(SYBIL.parse(path))
    for example in examples:
        example.evaluate()
    return len(examples)


@pytest.mark.parametrize("path", PAGES, ids=[str(p.relative_to(ROOT)) for p in PAGES])
def test_every_example_of_the_page_runs_as_shown(workspace, path):
    run_page(path)


@pytest.mark.parametrize("page, fails", [
    ("```console\n$ echo hi\nhi\n$ printf 'a\\nb\\n'\na\n...\n```\n\n```python\nx = 2\n```\n", None),
    ("```console\n$ echo hi\nho\n```\n", "expected:\nho\ngot:\nhi\n"),
    ("```console\n$ echo err >&2; exit 3\nerr\n[exit 3]\n```\n", None),
    ("```console\n$ false\n```\n", "got:\n[exit 1]\n"),
    ("```console\n$ zaviv --version\nzaviv ...\n```\n", None),
    ("```python\n>>> 1 + 1\n3\n```\n", "Expected:\n    3\nGot:\n    2"),
    ("```python\nraise ValueError('the block failed')\n```\n", "the block failed"),
    ("```sh\nfalse\n```\n", None),
], ids=["output", "wrong-output", "exit-status", "unexpected-exit", "installed-command", "doctest", "code",
        "shown-only"])
def test_a_page_fails_where_an_example_does_not_run_as_shown(workspace, page, fails):
    (workspace / "page.md").write_text(page)
    if fails is None:
        assert run_page(workspace / "page.md") == page.count("```") // 2 - page.count("```sh")
        return
    with pytest.raises((SybilFailure, ValueError)) as failure:
        run_page(workspace / "page.md")
    assert fails in str(failure.value)


def test_the_readmes_sheet_is_the_samples_as_render_writes_it(workspace):
    """docs/sheet.png is the sample's sheet.png, shown 4 times its size: it changes when
    the sample or the sheet's layout does."""
    zaviv_tools.load("out/sample/anims/bounce").write_sheet("sheet")
    with Image.open("sheet/sheet.png") as sheet, Image.open(ROOT / "docs" / "sheet.png") as shown:
        expected = sheet.convert("RGBA").resize((sheet.width * 4, sheet.height * 4), Image.NEAREST)
        assert shown.convert("RGBA").tobytes() == expected.tobytes()


def test_the_readmes_links_and_pictures_name_files_of_the_repository():
    """The README is read outside the site (on the repository's page), where no build
    checks its links: each relative one must name a file, an anchor a heading of it."""
    targets = re.findall(r"\]\(([^)#]+)(?:#([^)]*))?\)", (ROOT / "README.md").read_text(encoding="utf-8"))
    assert targets
    for target, anchor in targets:
        assert "://" not in target, target
        page = ROOT / target
        assert page.is_file(), target
        if anchor:
            headings = re.findall(r"^#+ (.*)$", page.read_text(encoding="utf-8"), re.M)
            assert anchor in [re.sub(r"[^\w\- ]", "", h).strip().lower().replace(" ", "-") for h in headings], anchor


def messages_hook():
    # The hook as mkdocs runs it: a file of the docs, not a module of a package.
    return types.SimpleNamespace(**runpy.run_path(str(ROOT / "docs" / "hooks" / "messages.py")))


@pytest.mark.parametrize("marker, shown", [
    ("<!-- line: CANNOT_OPEN_PALETTE <path> -->", "`ERROR: Could not open palette file: <path>`"),
    ("<!-- line: NO_PALETTE_DATA -->", "`ERROR: No palette data available!`"),
    ("<!-- message: BLOCK_COUNT_MISMATCH frame 0, row 1; 0; 3 -->",
     "`frame 0, row 1: block_count is 0 but the row holds 3 runs`"),
    ("<!-- message: PALETTE_IS_ANIMATION <palette_path> -->",
     "`palette_path names the animation file itself: <palette_path>`"),
    ("<!-- message: EMBEDDED_NULL -->, <!-- message: FRAME_COUNT_MISMATCH 5; 3 -->",
     "`embedded null byte`, `frame_count is 5 but the animation holds 3 frames`"),
], ids=["line-with-a-value-after", "line", "values-in-place", "value-after", "two-in-a-cell"])
def test_the_message_markers_show_the_cores_own_words(marker, shown):
    assert messages_hook().shown(f"| {marker} | when |") == f"| {shown} | when |"


def test_the_messages_page_shows_every_cause_and_a_page_that_misses_one_fails():
    hook = messages_hook()
    page = (ROOT / "docs" / "messages.md").read_text(encoding="utf-8")
    assert hook.EVERY in page and hook.unshown(page) == []
    without = page.replace("<!-- message: NO_FRAMES -->", "`the animation holds no frames`")
    with pytest.raises(ValueError, match=r"shows none of NO_FRAMES: add a row"):
        hook.shown(without)
    with pytest.raises(ValueError, match="names no cause"):
        hook.shown("<!-- line: NO_SUCH_CAUSE -->")
