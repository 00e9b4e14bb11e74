"""Every animation that the writer could have written loads and saves back to the same
bytes, with the same palette file, and loads again to the same data and images."""
import tempfile
from pathlib import Path

from hypothesis import given, settings
from hypothesis import strategies as st

import zaviv
from kivbytes import Frame, anim_bytes, palette_bytes
from kivmodel import anim_model, colors, images, snapshot

u8 = st.integers(0, 255)
i16 = st.integers(-32768, 32767)
name = st.text("abcxyz019_-", min_size=1, max_size=6)


@st.composite
def frames(draw, count, after_shadow=False):
    """count frames as the writer writes them. Once a shadow frame has been read, a
    loader keeps only 8 bits of every height, so only frames before the first shadow
    frame may be taller than 255 rows."""
    out, seen_shadow = [], after_shadow
    for _ in range(count):
        shadow = draw(st.booleans())
        seen_shadow |= shadow
        tall = not seen_shadow and draw(st.integers(0, 9)) == 0
        run = st.tuples(u8, u8, st.just([])) if shadow else \
            st.lists(u8, max_size=5).flatmap(lambda cs: st.tuples(u8, st.just(len(cs)), st.just(cs)))
        rows = draw(st.lists(st.lists(run, max_size=3), max_size=4))
        if tall:  # rows beyond 255, mostly empty to keep the images small
            rows += [[]] * draw(st.integers(256 - len(rows), 300))
        out.append(Frame(width=draw(st.integers(0, 64 if tall else 65535)), rows=rows, shadow=shadow,
                         y_offset=draw(i16), x_offset=draw(i16), frame_size=draw(st.integers(0, 0xFFFFFFFF))))
    return out


SPEED_SPELLING_MAGIC = int.from_bytes(b"FATZ", "little")


@st.composite
def animations(draw):
    background = draw(st.booleans())
    counted = draw(frames(draw(st.integers(0, 4))))
    extra = draw(frames(1, any(f.shadow for f in counted))) if background else []
    # A speed that spells the magic makes the writer add the header, so a file without it
    # is not one the writer could have written; test_writer covers that speed.
    speed = draw(st.integers(0, 0xFFFFFFFF).filter(lambda s: s != SPEED_SPELLING_MAGIC))
    return dict(frames=counted, background=extra[0] if extra else None, speed=speed,
                reference="/".join(draw(st.lists(name, min_size=1, max_size=3))) + ".pal")


def load(path):
    k = zaviv.KivF()
    k.load(str(path))
    return k


@settings(max_examples=60, deadline=None)
@given(animations(), st.binary(min_size=1024, max_size=1024))
def test_load_save_load(animation, records):
    reference = animation.pop("reference")
    anim = anim_bytes(reference=reference.encode(), **animation)
    palette = [tuple(records[i:i + 4]) for i in range(0, 1024, 4)]
    pal = palette_bytes(palette)
    with tempfile.TemporaryDirectory() as tmp:
        # The project's animations lie below the palette's directory or beside it.
        first, second = Path(tmp, "first"), Path(tmp, "second")
        for root in first, second:
            (root / reference).parent.mkdir(parents=True, exist_ok=True)
            (root / "anims").mkdir(exist_ok=True)
        (first / reference).write_bytes(pal)
        (first / "anims" / "a.anim").write_bytes(anim)

        k = load(first / "anims" / "a.anim")
        k.save(str(second / "anims" / "a.anim"), str(second), str(second / reference))
        assert (second / "anims" / "a.anim").read_bytes() == anim
        assert (second / reference).read_bytes() == pal

        again = load(second / "anims" / "a.anim")
        expected = anim_model(animation["frames"], animation["speed"], reference, len(reference) + 1,
                              animation["background"])
        assert snapshot(k.data()) == snapshot(again.data()) == expected
        assert colors(again.data().palette) == colors(k.data().palette) == palette
        assert images(again.get_frame_buffer()) == images(k.get_frame_buffer())
