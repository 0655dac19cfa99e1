#!/usr/bin/env python3
"""Draws the display back-end's resource files: the zoom cursor "search.cur"
(a magnifying glass, 32x32, 32 bits with alpha and its mask) and the
full-screen icon "fullscreen.bmp" (20x20, 24 bits). Run it to rebuild them:
    tools/resources/make_output_resources.py src/output/resources
"""
import math
import struct
import sys


def magnifier(size=32):
    """RGBA rows, top to bottom, and the hot spot (the lens centre)."""
    cx, cy, radius, rim = 12.5, 12.5, 9.0, 2.2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - cx, py - cy)
            # The handle: a thick line from the rim towards the bottom right.
            t = ((px - cx) + (py - cy)) / 2.0
            off = abs((px - cx) - (py - cy)) / math.sqrt(2.0)
            on_handle = radius * 0.7 < t * math.sqrt(2.0) / 1.0 < 27.0 and off < 2.6
            if abs(d - radius) <= rim / 2 + 1.0:
                row.append((255, 255, 255, 255))  # white outline of the rim
                if abs(d - radius) <= rim / 2:
                    row[-1] = (0, 0, 0, 255)
            elif on_handle and d > radius:
                row.append((0, 0, 0, 255) if off < 1.6 else (255, 255, 255, 255))
            elif d < radius - rim / 2:
                row.append((200, 225, 255, 90))  # the glass, faintly tinted
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows, (12, 12)


def cursor_file(rows, hot):
    h, w = len(rows), len(rows[0])
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    and_stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(and_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x >> 3] |= 0x80 >> (x & 7)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + bytes(mask)
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, hot[0], hot[1], len(image), 6 + 16)
    return header + entry + image


def fullscreen_icon(size=20):
    """Four corner brackets on a dark square: the sign for "full screen"."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = (40, 40, 40)
            edge = x in (0, size - 1) or y in (0, size - 1)
            near_x = x <= 6 or x >= size - 7
            near_y = y <= 6 or y >= size - 7
            on_x = x in (3, 4, size - 5, size - 4)
            on_y = y in (3, 4, size - 5, size - 4)
            if edge:
                colour = (160, 160, 160)
            elif (on_x and near_y and 3 <= y <= size - 4) or (on_y and near_x and 3 <= x <= size - 4):
                colour = (255, 255, 255)
            row.append(colour)
        rows.append(row)
    return rows


def bmp_file(rows):
    h, w = len(rows), len(rows[0])
    stride = ((w * 3 + 3) // 4) * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    rows, hot = magnifier()
    with open(out + "/search.cur", "wb") as f:
        f.write(cursor_file(rows, hot))
    with open(out + "/fullscreen.bmp", "wb") as f:
        f.write(bmp_file(fullscreen_icon()))


if __name__ == "__main__":
    main()
