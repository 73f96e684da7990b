#!/usr/bin/env python3
"""Writes src/driver/osd/osd_font_data.cc, the driver's two on-screen-display
fonts, in the band format the card shows: a band is 8 lines, one byte a pixel
column, bit 0 the top line, the columns of each group of four bytes in the
order 2, 3, 0, 1 (byte i of a band holds pixel column i ^ 2). In that order
the small size's placement of an odd character (its bytes 0-1 two bytes
after its place, 2-3 four bytes before it, 6-7 at it) gives every glyph of a
pair its own six columns: a small ASCII glyph draws columns 0-5 and holds
bytes 4-5 blank.

ASCII glyphs come from the platform layer's 5 x 7 font (read from
src/platform/display/bitmap_font.cc), scaled 2 x 3 into the large 12 x 24 cell
and 1 x 2 into the small 8 x 16 cell, of which the small size shows six
columns; characters outside the printable range are blank. The nine
double-byte glyphs (the characters of the weekday names) are drawn below on a
12 x 12 grid, scaled 2 x 2 for the large 24 x 24 cell and placed as they are
in the small 12 x 16 cell.

Run from anywhere: python3 tools/osd_fonts/make_osd_fonts.py
"""
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCE = os.path.join(ROOT, "src/platform/display/bitmap_font.cc")
TARGET = os.path.join(ROOT, "src/driver/osd/osd_font_data.cc")

# The weekday characters in the order of the driver's table of byte sums:
# 一 二 三 四 五 六 日 星 期.
WIDE = [
    ("one", """
............
............
............
............
............
.##########.
............
............
............
............
............
............"""),
    ("two", """
............
............
..########..
............
............
............
............
............
.##########.
............
............
............"""),
    ("three", """
............
..########..
............
............
............
...######...
............
............
............
.##########.
............
............"""),
    ("four", """
............
.##########.
.#..#..#..#.
.#..#..#..#.
.#..#..#..#.
.#.#...#..#.
.#.#....###.
.##.......#.
.#........#.
.##########.
.#........#.
............"""),
    ("five", """
............
.##########.
.....#......
.....#......
.....#......
..#######...
.....#...#..
.....#...#..
....#....#..
....#....#..
##########..
............"""),
    ("six", """
.....#......
......#.....
............
############
............
....#..#....
...#....#...
..#......#..
.#........#.
#..........#
............
............"""),
    ("sun", """
..########..
..#......#..
..#......#..
..#......#..
..#......#..
..########..
..#......#..
..#......#..
..#......#..
..#......#..
..########..
............"""),
    ("star", """
...######...
...#....#...
...######...
...#....#...
...######...
..#..#......
.#########..
.#...#......
.....#......
..#######...
.....#......
############"""),
    ("period", """
.#..#.#####.
######.#...#
.#..#..#####
.####..#...#
.#..#..#...#
.####..#####
.#..#..#...#
######.#...#
.#..#..#...#
.#...#.#...#
#....##...##
............"""),
]


def ascii_rows():
    """The 5 x 7 glyphs of the printable characters: rows, top first, bit 4 leftmost."""
    text = open(SOURCE, encoding="utf-8").read()
    body = text[text.index("kGlyphs[95]"):text.index("kUnknownGlyph")]
    glyphs = [[int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]{2}", m)]
              for m in re.findall(r"\{([^{}]*)\}", body)]
    assert len(glyphs) == 95 and all(len(g) == 7 for g in glyphs), "unexpected font table"
    return glyphs


def canvas(width, height):
    return [[0] * width for _ in range(height)]


def bands(pixels, band_count):
    """Column bytes of each band, band after band; byte i holds column i ^ 2."""
    width = len(pixels[0])
    assert width % 4 == 0
    out = []
    for band in range(band_count):
        for i in range(width):
            byte = 0
            for bit in range(8):
                if pixels[8 * band + bit][i ^ 2]:
                    byte |= 1 << bit
            out.append(byte)
    return out


def ascii_glyph(rows, sx, sy, left, top, width, height):
    pixels = canvas(width, height)
    for r, bits in enumerate(rows):
        for c in range(5):
            if bits & (0x10 >> c):
                for dy in range(sy):
                    for dx in range(sx):
                        pixels[top + sy * r + dy][left + sx * c + dx] = 1
    return pixels


def wide_glyph(art, scale, top, width, height):
    lines = art.strip().split("\n")
    assert len(lines) == 12 and all(len(l) == 12 for l in lines)
    pixels = canvas(width, height)
    for r, line in enumerate(lines):
        for c, ch in enumerate(line):
            if ch == "#":
                for dy in range(scale):
                    for dx in range(scale):
                        pixels[top + scale * r + dy][scale * c + dx] = 1
    return pixels


def table(name, glyphs, per_glyph, comments):
    lines = [f"const UCHAR {name}[{len(glyphs)}][{per_glyph}] = {{"]
    for data, comment in zip(glyphs, comments):
        hexes = ", ".join(f"0x{b:02X}" for b in data) if any(data) else ""
        lines.append(f"    {{{hexes}}},  // {comment}")
    lines.append("};")
    return "\n".join(lines)


def main():
    printable = ascii_rows()
    blank = [0] * 7
    rows_of = [printable[c - 32] if 32 <= c < 127 else blank for c in range(128)]
    names = [repr(chr(c)) if 32 < c < 127 else f"0x{c:02X}" for c in range(128)]
    large_ascii = [bands(ascii_glyph(r, 2, 3, 1, 1, 12, 24), 3) for r in rows_of]
    small_ascii = [bands(ascii_glyph(r, 1, 2, 0, 1, 8, 16), 2) for r in rows_of]
    large_wide = [bands(wide_glyph(art, 2, 0, 24, 24), 3) for _, art in WIDE]
    small_wide = [bands(wide_glyph(art, 1, 2, 12, 16), 2) for _, art in WIDE]
    wide_names = [n for n, _ in WIDE]
    parts = [
        "// Generated by tools/osd_fonts/make_osd_fonts.py; edit that script, not this file.",
        "// The on-screen-display fonts in the card's band format (osd_fonts.h).",
        '#include "driver/osd/osd_fonts.h"',
        "",
        "namespace capdrv {",
        "",
        table("kLargeAsciiGlyphs", large_ascii, 36, names),
        "",
        table("kSmallAsciiGlyphs", small_ascii, 16, names),
        "",
        table("kLargeWideGlyphs", large_wide, 72, wide_names),
        "",
        table("kSmallWideGlyphs", small_wide, 24, wide_names),
        "",
        "}  // namespace capdrv",
        "",
    ]
    with open(TARGET, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
