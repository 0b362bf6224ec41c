#!/usr/bin/env python3
"""Draws the bug sprites c0.png, circle.png and square.png (64 x 64 RGBA).

The sprites are light on transparent: every bug tints the bound sprite with
its own colour, so grey levels here become shades of that colour. The bug in
c0 faces right (+x), the way the bug quad's x axis points along its heading.
Transparent pixels are white so that filtering leaves no dark fringe.

Run from anywhere: python3 resources/make_sprites.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
SUB = 4  # samples per pixel along each axis (anti-aliasing)


def write_png(path, pixels):
    """pixels: SIZE rows of SIZE (r, g, b, a) tuples, top row first."""
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def render(shade):
    """shade(x, y) -> (grey 0..255, coverage 0..1) at a point in sprite units,
    x to the right and y up, both -32..32."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            grey_sum = 0.0
            cover_sum = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB - SIZE / 2
                    y = SIZE / 2 - (py + (sy + 0.5) / SUB)
                    grey, cover = shade(x, y)
                    grey_sum += grey * cover
                    cover_sum += cover
            n = SUB * SUB
            alpha = cover_sum / n
            grey = grey_sum / cover_sum if cover_sum > 0 else 255
            g = int(round(grey))
            row.append((g, g, g, int(round(alpha * 255))))
        rows.append(row)
    return rows


def ellipse(x, y, cx, cy, rx, ry):
    """Normalised radius: below 1 inside."""
    return math.hypot((x - cx) / rx, (y - cy) / ry)


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


# Legs: (hip, knee, foot) on the upper side; the lower side mirrors them.
LEGS = [
    ((4, 4), (8, 13), (14, 19)),     # front pair reaches forward
    ((1, 5), (0, 15), (-3, 22)),     # middle pair
    ((-3, 4), (-10, 13), (-18, 19)), # hind pair reaches back
]
ANTENNAE = [((19, 2), (24, 6), (28, 12))]


def bug(x, y):
    # Body parts, from the tail: abdomen, thorax, head. Brighter towards the
    # middle of each part, a little darker at its rim, for some relief.
    parts = [(-9, 0, 14, 10, 238), (5, 0, 7, 7, 250), (16, 0, 5, 5.5, 255)]
    for cx, cy, rx, ry, top in parts:
        r = ellipse(x, y, cx, cy, rx, ry)
        if r < 1:
            return top - 70 * r * r, 1.0
    # Outside the body: legs and antennae.
    for limbs, width in ((LEGS, 1.1), (ANTENNAE, 0.7)):
        for hip, knee, foot in limbs:
            for sign in (1, -1):
                a = (hip[0], sign * hip[1])
                b = (knee[0], sign * knee[1])
                c = (foot[0], sign * foot[1])
                d = min(segment_distance(x, y, *a, *b), segment_distance(x, y, *b, *c))
                if d < width:
                    return 205, 1.0
    return 255, 0.0


def bug_with_stripes(x, y):
    grey, cover = bug(x, y)
    # Two darker bands across the abdomen, like a beetle's segments.
    if cover and ellipse(x, y, -9, 0, 14, 10) < 1 and (abs(x + 6) < 0.8 or abs(x + 13) < 0.8):
        grey -= 45
    return grey, cover


def circle(x, y):
    r = math.hypot(x, y) / 29.0
    if r >= 1:
        return 255, 0.0
    return 255 - 40 * r ** 4, 1.0  # soft shading towards the rim


def square(x, y):
    inset = 29.0
    if max(abs(x), abs(y)) >= inset:
        return 255, 0.0
    edge = inset - max(abs(x), abs(y))
    return (215 if edge < 2.5 else 255), 1.0  # a faint rim keeps bugs apart


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, shade in (("c0", bug_with_stripes), ("circle", circle), ("square", square)):
        write_png(os.path.join(out, name + ".png"), render(shade))


if __name__ == "__main__":
    main()
