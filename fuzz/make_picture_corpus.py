#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the crafted seeds of the picture-loading fuzz target into
fuzz/picture-corpus/.

Each seed is one byte that names the file's suffix, then the file's bytes.
The byte indexes the list in klnimage_picture_fuzz.cpp: 0 for no suffix (the
reader picks a decoder from the contents alone), 1 png, 2 jpg, 3 bmp, 4 gif, 5 ico, 6 cur, 7 icns, 8 ppm, 9 pgm,
10 pbm, 11 xpm, 12 xbm, 13 tga, 14 tiff, 15 webp, 16 wbmp, 17 svg, 18 mng.

The seeds are small valid files of the formats whose encoding is easy to
write here, and files whose headers claim more than the viewer's budget, in
particular icon containers whose directory claims a small picture while the
picture inside claims a huge one. Files named real-* were written by Qt's own
encoders and are left alone, as are the inputs a `-merge=1` run added
(named by their SHA-1).
"""

import struct
import zlib

from make_corpus import write_seeds

AUTO, PNG, JPG, BMP, GIF, ICO, CUR, ICNS, PPM, PGM, PBM, XPM, XBM, TGA = range(14)
SVG = 17


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(width, height, colour_type=6, rows=None):
    """A PNG of 8-bit samples; rows defaults to a grey ramp that fits it."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    if rows is None:
        rows = [bytes((x * 37 + y * 11) & 0xff for x in range(width * channels))
                for y in range(height)]
    raw = b''.join(b'\x00' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour_type, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def png_claiming(width, height, colour_type=0):
    """A valid header with a few bytes of pixel data: small, huge if decoded."""
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour_type, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(b'\x00' * 64)) + chunk(b'IEND', b''))


def png_holding(chunks):
    """A 2 x 2 grey PNG with chunks (whole) after its header."""
    rows = [bytes([10, 20]), bytes([30, 40])]
    raw = b''.join(b'\x00' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 0, 0, 0, 0)) + chunks
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


# A zlib stream of 7 MiB of one letter: about 7 KB, three past the viewer's
# bound of 16 MiB for what a PNG's text and profiles inflate to.
SEVEN_MIB = zlib.compress(b'a' * (7 << 20), 9)


def bmp_info(width, height, bits=32, stored_height=None):
    return struct.pack('<IiiHHIIiiII', 40, width, height if stored_height is None else stored_height,
                       1, bits, 0, 0, 0, 0, 0, 0)


def bmp(width, height):
    """A bottom-up 24-bit BMP."""
    stride = (width * 3 + 3) & ~3
    pixels = b''.join(bytes((x * 40 + y * 90) & 0xff for x in range(width * 3)).ljust(stride, b'\0')
                      for y in range(height))
    info = bmp_info(width, height, 24)
    return b'BM' + struct.pack('<IHHI', 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) \
        + info + pixels


def icon(entries, kind=1, count=None):
    """entries: (claimed width, claimed height, picture bytes) each."""
    header = struct.pack('<HHH', 0, kind, len(entries) if count is None else count)
    offset = 6 + 16 * len(entries)
    directory = b''
    data = b''
    for width, height, picture in entries:
        directory += struct.pack('<BBBBHHII', width & 0xff, height & 0xff, 0, 0, 1, 32,
                                 len(picture), offset + len(data))
        data += picture
    return header + directory + data


def icon_bitmap(width, height):
    """An icon entry's bitmap: 32-bit colour, then the 1-bit mask."""
    colour = bytes((i * 7) & 0xff for i in range(width * height * 4))
    mask = b'\x00' * (((width + 31) // 32) * 4 * height)
    return bmp_info(width, height, 32, 2 * height) + colour + mask


def icns(elements, length=None):
    body = b''.join(kind + struct.pack('>I', 8 + len(data)) + data for kind, data in elements)
    return b'icns' + struct.pack('>I', 8 + len(body) if length is None else length) + body


SEEDS = {
    'png-rgba': bytes([AUTO]) + png(5, 3),
    'png-grey-named': bytes([PNG]) + png(4, 4, colour_type=0),
    'png-claiming-60000-square': bytes([AUTO]) + png_claiming(60000, 60000),
    'png-small-text-and-profile': bytes([AUTO]) + png_holding(
        chunk(b'tEXt', b'Title\x00two pixels') + chunk(b'zTXt', b'Comment\x00\x00' + zlib.compress(b'x' * 300))
        + chunk(b'iTXt', b'Author\x00\x01\x00en\x00\x00' + zlib.compress(b'y' * 40))
        + chunk(b'iCCP', b'ICC\x00\x00' + zlib.compress(b'\x00' * 128))
        + chunk(b'eXIf', b'MM\x00\x2a\x00\x00\x00\x08\x00\x00')),
    'png-ztxt-bomb': bytes([PNG]) + png_holding(
        b''.join(chunk(b'zTXt', b'Comment\x00\x00' + SEVEN_MIB) for _ in range(3))),
    'png-itxt-bomb': bytes([AUTO]) + png_holding(
        b''.join(chunk(b'iTXt', b'XML:com.adobe.xmp\x00\x01\x00\x00\x00' + SEVEN_MIB)
                 for _ in range(3))),
    'png-iccp-bomb': bytes([AUTO]) + png_holding(
        chunk(b'iCCP', b'ICC\x00\x00' + zlib.compress(b'\x00' * (17 << 20), 9))),
    'png-text-after-pixels': bytes([PNG]) + png(2, 2, colour_type=0)[:-12]
    + b''.join(chunk(b'zTXt', b'Comment\x00\x00' + SEVEN_MIB) for _ in range(3))
    + chunk(b'IEND', b''),
    'bmp-24bit': bytes([AUTO]) + bmp(3, 2),
    'bmp-claiming-huge': bytes([BMP]) + b'BM' + struct.pack('<IHHI', 54, 0, 0, 54)
    + bmp_info(30000, 30000, 24),
    'ico-png-inside': bytes([AUTO]) + icon([(4, 4, png(4, 4))]),
    'ico-bitmap-inside': bytes([ICO]) + icon([(2, 2, icon_bitmap(2, 2))]),
    'ico-two-entries': bytes([AUTO]) + icon([(2, 2, icon_bitmap(2, 2)), (5, 3, png(5, 3))]),
    'ico-huge-png-inside': bytes([AUTO]) + icon([(16, 16, png_claiming(60000, 60000))]),
    'ico-huge-bitmap-inside': bytes([ICO]) + icon([(16, 16, bmp_info(30000, 0, 32, 60000))]),
    'ico-count-beyond-directory': bytes([ICO]) + icon([(4, 4, png(4, 4))], count=65535),
    'ico-offset-past-end': bytes([ICO]) + struct.pack('<HHH', 0, 1, 1)
    + struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, 100, 0xfffffff0),
    'cur-huge-png-inside': bytes([CUR]) + icon([(32, 32, png_claiming(40000, 40000))], kind=2),
    'icns-png-inside': bytes([AUTO]) + icns([(b'ic07', png(6, 6))]),
    'icns-huge-png-inside': bytes([ICNS]) + icns([(b'ic07', png_claiming(60000, 60000))]),
    'icns-length-beyond-file': bytes([ICNS]) + icns([(b'ic08', png(3, 3))], length=0x7fffffff),
    'icns-zero-element-length': bytes([ICNS]) + b'icns' + struct.pack('>I', 24) + b'ic07'
    + struct.pack('>I', 0) + b'\x00' * 8,
    'ppm-ascii': bytes([AUTO]) + b'P3\n2 2\n255\n255 0 0 0 255 0 0 0 255 255 255 255\n',
    'pgm-claiming-huge': bytes([PGM]) + b'P5\n40000 40000\n255\n' + b'\x00' * 16,
    'xpm-small': bytes([AUTO]) + b'/* XPM */\nstatic char *x[] = {\n"2 2 2 1",\n"a c #ff0000",\n'
    b'"b c None",\n"ab",\n"ba"};\n',
    'svg-small': bytes([SVG]) + b'<svg xmlns="http://www.w3.org/2000/svg" width="8" height="6">'
    b'<rect width="4" height="3" fill="red"/></svg>',
    'svg-claiming-huge': bytes([SVG]) + b'<svg xmlns="http://www.w3.org/2000/svg" '
    b'width="100000" height="100000"><rect width="4" height="3"/></svg>',
    'gif-1x1': bytes([AUTO]) + bytes.fromhex('47494638396101000100800000000000ffffff21f904010000'
                                             '00002c00000000010001000002024401003b'),
    'tga-2x1': bytes([TGA]) + struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, 2, 1, 24, 0)
    + b'\x00\x00\xff\x00\xff\x00',
}


def main():
    write_seeds('picture-corpus', SEEDS)


if __name__ == '__main__':
    main()
