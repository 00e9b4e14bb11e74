"""What the benchmarks measure with, in one place: the CPU time of the commands they
run and of the module's own load, and the order of alternating rounds."""
import resource
import subprocess
import time
from typing import List, Sequence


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
