#!/usr/bin/env python3
"""Draws the program's icon and writes res/zendral.ico and the PNGs.

The icon: a film frame (dark strip with sprocket holes, a blue picture
inside) with a white "step" arrow, play triangle and bar, over it.

zendral.ico holds the ten images of icon resource 101: 48, 32 and 16 px at
4 and at 8 bits per pixel (palette + transparency mask), and 128, 48, 32
and 16 px at 32 bits per pixel (with alpha). res/icon-101-<size>.png are
the 32-bit images for the GTK window. Standard library only; the output is
the same on every run.
"""
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (x - q[0]) * (p[1] - q[1]) - (p[0] - q[0]) * (y - q[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def shade(u, v):
    """Colour (r, g, b, a) at (u, v) in the unit square, 0..1 each."""
    if not inside_round_rect(u, v, 0.03, 0.10, 0.97, 0.90, 0.08):
        return (0, 0, 0, 0)
    # Step arrow: a play triangle and a bar, drawn over everything.
    if inside_triangle(u, v, (0.33, 0.34), (0.33, 0.66), (0.60, 0.50)):
        return (255, 255, 255, 255)
    if 0.62 <= u <= 0.70 and 0.34 <= v <= 0.66:
        return (255, 255, 255, 255)
    # Sprocket holes along the top and the bottom edge of the strip.
    for row in (0.16, 0.84):
        if abs(v - row) <= 0.035:
            for k in range(6):
                cx = 0.135 + k * 0.146
                if abs(u - cx) <= 0.04:
                    return (240, 240, 230, 255)
    # The picture: a blue to cyan gradient.
    if 0.10 <= u <= 0.90 and 0.24 <= v <= 0.76:
        t = (v - 0.24) / 0.52
        return (int(30 + 20 * t), int(90 + 110 * t), int(200 - 20 * t), 255)
    return (40, 40, 48, 255)


def render(size):
    """size x size RGBA pixels, top row first, supersampled."""
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3],
                            acc[3] // (n * n)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The 16 colours of the classic 4-bit palette.
PALETTE_16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
              (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
              (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# 8-bit: a 6 x 6 x 6 colour cube, then 40 greys.
PALETTE_256 = ([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] +
               [(int(i * 255 / 39),) * 3 for i in range(40)])


def nearest(palette, rgb):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))


def mask_rows(rows):
    """The 1-bit AND mask, bottom row first: 1 = transparent."""
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def dib(rows, bpp):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    if bpp == 32:
        pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
        return header + pixels + mask_rows(rows)
    palette = PALETTE_16 if bpp == 4 else PALETTE_256
    colours = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    stride = ((size * bpp + 31) // 32) * 4
    pixels = b""
    cache = {}
    for row in reversed(rows):
        line = bytearray(stride)
        for x, px in enumerate(row):
            index = 0
            if px[3] >= 128:
                key = px[:3]
                if key not in cache:
                    cache[key] = nearest(palette, key)
                index = cache[key]
            if bpp == 8:
                line[x] = index
            else:
                line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += bytes(line)
    return header + colours + pixels + mask_rows(rows)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res")
    out_dir = sys.argv[1] if len(sys.argv) > 1 else root
    os.makedirs(out_dir, exist_ok=True)
    images = [(48, 4), (32, 4), (16, 4), (48, 8), (32, 8), (16, 8),
              (128, 32), (48, 32), (32, 32), (16, 32)]
    rendered = {size: render(size) for size in (16, 32, 48, 128)}
    blobs = [dib(rendered[size], bpp) for size, bpp in images]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for (size, bpp), blob in zip(images, blobs):
        colours = 16 if bpp == 4 else 0
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp,
                               len(blob), offset)
        offset += len(blob)
    with open(os.path.join(out_dir, "zendral.ico"), "wb") as f:
        f.write(directory + entries + b"".join(blobs))
    for size, rows in rendered.items():
        with open(os.path.join(out_dir, "icon-101-%d.png" % size), "wb") as f:
            f.write(png(rows))


if __name__ == "__main__":
    main()
