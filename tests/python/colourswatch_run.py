"""Run by the interop tests in colourswatch's own environment (.venv-tools/colourswatch),
never in the project's: reads the palettes ours.gpl, ours.pal (JASC) and ours.txt
(Paint.NET) in the folder given, prints the colours it read of each as JSON,
{file: [[r, g, b, alpha], ...]}, and writes back what it read of ours.gpl as theirs.gpl
and of ours.pal as theirs.pal and theirs.txt."""
import json
import sys
from pathlib import Path

from colourswatch.io import openColourSwatch, saveColourSwatch

folder = Path(sys.argv[1])
read = {}
for name in ("ours.gpl", "ours.pal", "ours.txt"):
    swatch = openColourSwatch(folder / name)
    read[name] = [[*c.getRGB255(), round(c.alpha * 255)] for c in swatch.colours]
    if name == "ours.gpl":
        saveColourSwatch(folder / "theirs.gpl", swatch)
    if name == "ours.pal":
        saveColourSwatch(folder / "theirs.pal", swatch)
        saveColourSwatch(folder / "theirs.txt", swatch)
print(json.dumps(read))
