#!/usr/bin/env python3
"""Draws glimvex.svg, the program's icon: a mosaic of small tinted bugs on a
dark tile, warm in the middle and cool at the edges, the way the swarm
gathers on a face in front of the camera.

Run from anywhere: python3 resources/make_icon.py [output file]
"""
import math
import os
import random
import sys

SIZE = 128
GRID = 7
CELL = 104 / GRID  # the mosaic fills the tile but for a margin of 12


def colour(u, v):
    """Warm near the centre of the tile, cool towards its edges."""
    d = min(1.0, math.hypot(u - 0.5, (v - 0.48) * 1.1) / 0.55)
    warm = (242, 164, 92)
    mid = (214, 86, 120)
    cool = (62, 120, 214)
    if d < 0.5:
        a, b, t = warm, mid, d / 0.5
    else:
        a, b, t = mid, cool, (d - 0.5) / 0.5
    return "#%02x%02x%02x" % tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def bug(x, y, heading, fill):
    """One bug facing `heading` degrees: a body, a head and two feelers."""
    return (
        f'  <g transform="translate({x:.2f} {y:.2f}) rotate({heading:.1f}) scale(1.35)" fill="{fill}">\n'
        f'    <ellipse cx="-1" cy="0" rx="4.2" ry="2.9"/>\n'
        f'    <circle cx="4" cy="0" r="1.9"/>\n'
        f'    <path d="M5.2 -1 L7.4 -2.6 M5.2 1 L7.4 2.6" stroke="{fill}" stroke-width="0.8" '
        f'stroke-linecap="round" fill="none"/>\n'
        f'  </g>\n')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "glimvex.svg")
    rng = random.Random(7)  # the same icon every time
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>\n',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">\n',
        '  <title>Glimvex</title>\n',
        f'  <rect x="4" y="4" width="{SIZE - 8}" height="{SIZE - 8}" rx="22" fill="#1e2230"/>\n',
    ]
    for row in range(GRID):
        for col in range(GRID):
            u = (col + 0.5) / GRID
            v = (row + 0.5) / GRID
            # Bugs in the corners are outside the rounded tile's mosaic.
            if math.hypot(u - 0.5, v - 0.5) > 0.66:
                continue
            x = 12 + (col + 0.5) * CELL + rng.uniform(-1.5, 1.5)
            y = 12 + (row + 0.5) * CELL + rng.uniform(-1.5, 1.5)
            parts.append(bug(x, y, rng.uniform(0, 360), colour(u, v)))
    parts.append('</svg>\n')
    with open(out, "w", encoding="utf-8") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
