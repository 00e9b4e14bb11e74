"""Animation files with every kind of frame, shared by the fuzzers (their seed corpus)
and the Python damage tests (every prefix and byte change of them)."""
from kivbytes import EXAMPLE_ONE, EXAMPLE_TWO, Frame, anim_bytes


def colored(width, height, seed=0):
    """A frame of height rows, each with two runs of colours."""
    rows = []
    for y in range(height):
        a = [(seed + y + i) % 256 for i in range(2)]
        b = [(seed * 3 + y + i) % 256 for i in range(3)]
        rows.append([(y % 2, 2, a), (1, 3, b)])
    return Frame(width=width, rows=rows, y_offset=-height, x_offset=-(width // 2), frame_size=7 * height + 14)


def seeds():
    shadow = Frame(width=6, shadow=True, rows=[[(0, 3, []), (1, 2, [])], [(2, 4, [])], []])
    yield "example_one", EXAMPLE_ONE
    yield "example_two", EXAMPLE_TWO
    yield "three_frames", anim_bytes([colored(8, 4, s) for s in range(3)], speed=66, reference=b"pal/walk.pal")
    yield "shadow_then_ordinary", anim_bytes([shadow, colored(6, 3, 9),
                                              Frame(width=2, height_word=0x0102, rows=[[(0, 1, [4])], [], []])],
                                             speed=5, reference=b"a.pal")
    yield "background", anim_bytes([colored(5, 2, 1), shadow], reference=b"x/y/bg.pal", background=colored(10, 5, 4))
    yield "magic_flag_zero", anim_bytes([colored(3, 1)], magic=True, flag=0, reference=b"p.pal")
    yield "reference_without_zero", anim_bytes([colored(2, 2)], reference=b"pal/a.pal", terminate=False)
    yield "count_past_end", anim_bytes([colored(4, 2)], stored_count=40)
    yield "wide_frame", anim_bytes([Frame(width=300, rows=[[(255, 255, list(range(255))), (20, 40, [1] * 40)]])])
    yield "no_frames", anim_bytes([], speed=1, reference=b"pal/a.pal")
