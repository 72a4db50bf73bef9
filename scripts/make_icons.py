#!/usr/bin/env python3
"""Draws the Quillbeam icon (a charcoal tile with a teal and a lime envelope and a small lime
badge) and writes the window icon and the packaging icons into desktop/icons/.

Run it after changing the drawing; its outputs are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "desktop", "icons")

CHARCOAL = (0x2B, 0x2D, 0x31)
TEAL = (0x2E, 0xC4, 0xB6)
TEAL_DARK = (0x1B, 0x7F, 0x76)
LIME = (0xA6, 0xE2, 0x2E)
LIME_DARK = (0x6B, 0x94, 0x1A)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def envelope(u, v, x0, y0, x1, y1, body, flap, line):
    """Colour of an envelope at (u, v), or None outside it."""
    if not (x0 <= u <= x1 and y0 <= v <= y1):
        return None
    cx = (x0 + x1) / 2
    cy = y0 + (y1 - y0) * 0.55
    edge = min(u - x0, x1 - u, v - y0, y1 - v)
    if edge < line:
        return flap
    if min(segment_distance(u, v, x0, y0, cx, cy), segment_distance(u, v, x1, y0, cx, cy)) < line:
        return flap
    return body


def sample(u, v):
    """RGBA of the picture at unit coordinates (u, v), top-left origin."""
    # A tile one 32nd in from each edge, with rounded corners.
    margin, radius = 1 / 32, 0.2
    qx = min(max(u, margin + radius), 1 - margin - radius)
    qy = min(max(v, margin + radius), 1 - margin - radius)
    if math.hypot(u - qx, v - qy) > radius:
        return (0, 0, 0, 0)
    colour = CHARCOAL
    teal = envelope(u, v, 0.12, 0.28, 0.60, 0.62, TEAL, TEAL_DARK, 0.035)
    if teal:
        colour = teal
    # The lime envelope lies over the teal one, with a thin charcoal outline so both read.
    if 0.35 <= u <= 0.89 and 0.41 <= v <= 0.83:
        colour = CHARCOAL
    lime = envelope(u, v, 0.38, 0.44, 0.86, 0.80, LIME, LIME_DARK, 0.035)
    if lime:
        colour = lime
    if math.hypot(u - 0.80, v - 0.27) < 0.085:
        colour = LIME
    return colour + (255,)


def render(size, samples=4):
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = sample((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                pixels += bytes(4)
            else:
                pixels += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * size * 4 : (y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    os.makedirs(OUT, exist_ok=True)
    rendered = {size: render(size) for size in (16, 32, 48, 64, 128, 256, 512)}
    with open(os.path.join(OUT, "window-icon.rgba"), "wb") as f:
        f.write(rendered[32])
    pngs = {size: png(size, data) for size, data in rendered.items()}
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(pngs[size])
    hicolor = os.path.join(OUT, "hicolor")
    for size in (16, 32, 48, 64, 128, 256, 512):
        os.makedirs(os.path.join(hicolor, f"{size}x{size}"), exist_ok=True)
        with open(os.path.join(hicolor, f"{size}x{size}", "quillbeam.png"), "wb") as f:
            f.write(pngs[size])
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(ico([(16, pngs[16]), (32, pngs[32]), (48, pngs[48]), (256, pngs[256])]))
    with open(os.path.join(OUT, "icon.icns"), "wb") as f:
        f.write(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))
    transparent = sum(1 for i in range(3, len(rendered[32]), 4) if rendered[32][i] == 0)
    print(f"window icon: {len(rendered[32])} bytes, {transparent} fully transparent pixels")


if __name__ == "__main__":
    main()
