#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes knimageplugin.png, the plug-in's 17 x 17 icon resource.

A black one-pixel lattice on rows and columns 0, 4, 8, 12 and 16 encloses a
4 x 4 array of 3 x 3 colour swatches; one swatch is fully transparent. The
file is 8-bit RGBA with a white background-colour (bKGD) chunk. Only the
standard library is used, so the picture can be rebuilt anywhere:

    python3 make_icon.py [OUTPUT]
"""
import struct
import sys
import zlib
from pathlib import Path

BLACK = (0, 0, 0, 255)
TRANSPARENT = (0, 0, 0, 0)

LIGHT_BLUE = (168, 220, 255)
MEDIUM_BLUE = (88, 168, 255)
BLUE = (0, 128, 255)
PALE_PINK = (255, 192, 192)
RED = (255, 0, 0)
DARK_RED = (192, 0, 0)
MAROON = (128, 0, 0)
PALE_YELLOW = (255, 255, 192)
YELLOW = (255, 255, 0)
OLIVE = (192, 192, 0)
WHITE = (255, 255, 255)

# Swatch rows from the top, columns from the left; None is transparent.
SWATCHES = [
    [LIGHT_BLUE, MEDIUM_BLUE, BLUE, None],
    [PALE_PINK, RED, DARK_RED, MAROON],
    [PALE_YELLOW, PALE_YELLOW, YELLOW, OLIVE],
    [LIGHT_BLUE, LIGHT_BLUE, WHITE, WHITE],
]

SIZE = 17


def pixel(x, y):
    if x % 4 == 0 or y % 4 == 0:
        return BLACK
    colour = SWATCHES[y // 4][x // 4]
    return TRANSPARENT if colour is None else colour + (255,)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes():
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)
    )
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    background = struct.pack(">HHH", 255, 255, 255)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"bKGD", background)
        + chunk(b"IDAT", zlib.compress(rows, 9))
        + chunk(b"IEND", b"")
    )


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("knimageplugin.png")
    out.write_bytes(png_bytes())
