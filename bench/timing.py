"""What the benchmarks measure with, in one place: the zaviv commands they compare, the
CPU time of the commands they run and of the module's own load, and the order of
alternating rounds."""
import argparse
import resource
import shlex
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence

# This environment's command.
ZAVIV = str(Path(sys.executable).parent / "zaviv")


def add_zaviv_option(parser: argparse.ArgumentParser) -> None:
    """--zaviv, the commands a benchmark compares (see zaviv_commands)."""
    parser.add_argument("--zaviv", action="append", help="a zaviv command to time, as a shell would split it "
                        "(repeatable; default: this environment's)")


def zaviv_commands(given: Optional[List[str]]) -> Dict[str, List[str]]:
    """Each --zaviv command by its text, split as a shell would; this environment's when
    none is given."""
    return {z: shlex.split(z) for z in (given or [ZAVIV])}


def children_cpu() -> float:
    """CPU seconds (user and system) of this process's ended children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command: List[str]) -> float:
    """CPU seconds of command, run to its end (its standard output dropped)."""
    cpu = children_cpu()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return children_cpu() - cpu


def module_cpu(files: Sequence[str]) -> float:
    """CPU seconds, in this process, of the module's own load, get_frame_buffer() and
    every image's pixels of files: what no render of them can go below."""
    import zaviv
    cpu = time.process_time()
    for f in files:
        k = zaviv.KivF()
        k.load(f)
        images = [img.pixels for img in k.get_frame_buffer()]
        del images
    return time.process_time() - cpu


def rotated(names: Sequence[str], round: int) -> List[str]:
    """names in the order of the given alternating round: each starts a round in turn,
    so that none always runs first, on a cold cache, or last."""
    k = round % len(names)
    return list(names[k:]) + list(names[:k])
