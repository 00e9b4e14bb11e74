#!/usr/bin/env python3
"""Converts every animation in a folder, and in the folders below it, to PNG files.

    python examples/convert_folder.py [FOLDER] [--palette PAL] [--out DIR]

Every file except palette files (*.pal) is taken for an animation. Animation
FOLDER/a/b gets the directory DIR/a/b/ with frame_000.png and so on, one per frame at
its own size, plus background.png for a background frame. A progress bar runs on
standard error; a file that cannot be converted gets one line there, with the reason,
and the others go on. The exit status is 1 when a file failed. Without FOLDER it
converts the sample project (out/sample) into out/converted. (`zaviv render FOLDER
--only frames` does this over several processes.)
"""
import argparse
import sys
from pathlib import Path
from typing import Sequence

from tqdm import tqdm

import zaviv_tools
import render


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", type=Path, help="folder of animations (default: the sample project)")
    parser.add_argument("--palette", help="palette file for every animation, instead of the one each names")
    parser.add_argument("--out", type=Path, help="output directory (default: out/converted)")
    args = parser.parse_args(argv)
    folder = args.folder or render.sample()[0].parents[1]
    out = args.out or render.OUT / "converted"

    files = sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix != ".pal")
    failed = images = 0
    for path in tqdm(files, desc="converting", unit="file"):
        rel = path.relative_to(folder)
        try:
            animation = zaviv_tools.load(path, args.palette)
        except (zaviv_tools.LoadError, OSError) as e:
            tqdm.write(f"FAILED {rel}: {e}", file=sys.stderr)
            failed += 1
            continue
        for warning in animation.warnings:  # damaged data that still rendered
            tqdm.write(f"{rel}: {warning}", file=sys.stderr)
        images += len(animation.write_frames(out / rel))
    print(f"{len(files) - failed} of {len(files)} animations converted to {images} PNG files in {out}"
          + (f"; {failed} failed" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
