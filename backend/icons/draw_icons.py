#!/usr/bin/env python3
"""Draws the product logo and the icons as PNG files (RGBA, 8 bits per channel).

The picture: a rounded tile with a violet-to-coral gradient carrying a white note whose head
is a ring, the "O" of Orvalin. Shapes are signed-distance functions, so every size is drawn
anew with smooth edges. Run from anywhere: python3 backend/icons/draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TOP = (0x6A, 0x3D, 0xE8)
BOTTOM = (0xF0, 0x5A, 0x7E)
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_box(x, y, half, radius):
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def box(x, y, x0, y0, x1, y1):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2, (y1 - y0) / 2
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0)


def note(x, y):
    ring = abs(math.hypot(x + 0.05, y - 0.14) - 0.17) - 0.065
    stem = box(x, y, 0.115, -0.33, 0.175, 0.14)
    flag = box(x, y, 0.115, -0.33, 0.30, -0.25)
    return min(ring, stem, flag)


def coverage(distance, pixel):
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def render(width, height, background=None):
    scale = min(width, height)
    pixel = 1.0 / scale
    rows = []
    for py in range(height):
        row = bytearray([0])  # PNG filter: none
        for px in range(width):
            x = (px + 0.5 - width / 2) / scale
            y = (py + 0.5 - height / 2) / scale
            tile = coverage(rounded_box(x, y, 0.47, 0.12), pixel)
            colour = mix(TOP, BOTTOM, min(1.0, max(0.0, (x + y) / 1.4 + 0.5)))
            colour = mix(colour, WHITE, coverage(note(x, y), pixel))
            if background is None:
                r, g, b, a = colour[0], colour[1], colour[2], tile * 255
            else:
                r, g, b = mix(background, colour, tile)
                a = 255
            row += bytes(int(round(v)) for v in (r, g, b, a))
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def write(path, width, height, background=None):
    data = png(width, height, render(width, height, background))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


if __name__ == "__main__":
    # The window icon shows the logo on an opaque white square.
    write(os.path.join(HERE, "32x32.png"), 32, 32, background=WHITE)
    write(os.path.join(HERE, "128x128.png"), 128, 128)
    write(os.path.join(HERE, "128x128@2x.png"), 256, 256)
    write(os.path.join(ROOT, "src", "logo.png"), 618, 649)
