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
picture inside claims a huge one, and the files the viewer checks before
libvips sees them: TIFFs whose directories claim tiles the file does not
hold, cut strips, separate colour planes and many pages, FITS headers that
crash cfitsio, plain and compressed. Files named real-* were written by Qt's own
encoders and are left alone, as are the inputs a `-merge=1` run added
(named by their SHA-1).
"""

import gzip
import struct
import zlib

from make_corpus import write_seeds

AUTO, PNG, JPG, BMP, GIF, ICO, CUR, ICNS, PPM, PGM, PBM, XPM, XBM, TGA = range(14)
TIFF = 14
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


def tiff(entries, data=b'', big=False):
    """A TIFF (BigTIFF where big) whose one directory comes right after the
    header, its longer value lists after it, then data. entries: (tag, type,
    values, offsets) each, type 3 SHORT, 4 LONG or 16 LONG8; values of
    offsets count from the start of data."""
    entries = sorted(entries)
    word = 8 if big else 4
    size = {3: 2, 4: 4, 16: 8}
    directory = (8 if big else 2) + len(entries) * (20 if big else 12) + word
    lists_bytes = sum(len(v) * size[t] for _, t, v, _ in entries if len(v) * size[t] > word)
    header = 16 if big else 8
    data_start = header + directory + lists_bytes
    fmt = {2: 'H', 4: 'I', 8: 'Q'}
    out = (b'II+\x00\x08\x00\x00\x00' + struct.pack('<Q', 16)) if big \
        else (b'II*\x00' + struct.pack('<I', 8))
    out += struct.pack('<Q' if big else '<H', len(entries))
    lists = b''
    list_at = header + directory
    for tag, kind, values, offsets in entries:
        values = [v + data_start if offsets else v for v in values]
        packed = b''.join(struct.pack('<' + fmt[size[kind]], v) for v in values)
        out += struct.pack('<HH', tag, kind) + struct.pack('<' + fmt[word], len(values))
        if len(packed) > word:
            out += struct.pack('<' + fmt[word], list_at)
            lists += packed
            list_at += len(packed)
        else:
            out += packed.ljust(word, b'\x00')
    return out + b'\x00' * word + lists + data


def separate_planes(width, height, rows_per_strip):
    """A three-channel uint16 grey TIFF whose channels are separate planes."""
    strips_per_plane = (height + rows_per_strip - 1) // rows_per_strip
    data = b''
    offsets = []
    counts = []
    for plane in range(3):
        for strip in range(strips_per_plane):
            rows = range(strip * rows_per_strip, min(height, (strip + 1) * rows_per_strip))
            piece = b''.join(struct.pack('<H', x * 31 + y * 1000 + plane * 7)
                             for y in rows for x in range(width))
            offsets.append(len(data))
            counts.append(len(piece))
            data += piece
    return tiff([(256, 3, [width], False), (257, 3, [height], False),
                 (258, 3, [16, 16, 16], False), (259, 3, [1], False), (262, 3, [1], False),
                 (273, 4, offsets, True), (277, 3, [3], False),
                 (278, 3, [rows_per_strip], False), (279, 4, counts, False),
                 (284, 3, [2], False), (338, 3, [0, 0], False)], data)


def pages(count):
    """A TIFF of count 2 x 1 grey pages, each directory after its pixels."""
    out = bytearray(b'II*\x00' + struct.pack('<I', 0))
    next_field = 4
    for page in range(count):
        data_at = len(out)
        out += bytes([page & 0xff, 0])
        struct.pack_into('<I', out, next_field, len(out))
        entries = [(256, 1), (257, 1), (258, 8), (259, 1), (262, 1), (273, data_at),
                   (277, 1), (278, 1), (279, 2)]
        out += struct.pack('<H', len(entries))
        for tag, value in entries:
            out += struct.pack('<HHII', tag, 4, 1, value)
        next_field = len(out)
        out += struct.pack('<I', 0)
    return bytes(out)


def fits(cards, data=b''):
    """A FITS primary header of cards after SIMPLE, padded, then data."""
    header = b''.join(c.ljust(80).encode() for c in
                      ['SIMPLE  =                    T'] + cards + ['END'])
    return header.ljust((len(header) + 2879) // 2880 * 2880) + data


def fits_of_axes(count):
    return fits(['BITPIX  = %20d' % 16, 'NAXIS   = %20d' % count]
                + ['NAXIS%-3d= %20d' % (axis, 1) for axis in range(1, count + 1)],
                b'\x00' * 2880)


# 40 x 8 int16 samples in one strip after the directory, cut at 300 bytes.
STRIP_CUT = tiff([(256, 3, [40], False), (257, 3, [8], False), (258, 3, [16], False),
                  (259, 3, [1], False), (262, 3, [1], False), (273, 4, [0], True),
                  (277, 3, [1], False), (278, 3, [8], False), (279, 4, [640], False),
                  (339, 3, [2], False)],
                 b''.join(struct.pack('<h', i * 100 - 9000) for i in range(320)))[:300]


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
    'png-ztxt-declaring-2-gb': bytes([AUTO]) + png(1, 1, colour_type=0)[:33]
    + struct.pack('>I', 0x7ffffff0) + b'zTXtk\x00\x00x\x9c',
    'tiff-separate-planes-8-rows-a-strip': bytes([AUTO]) + separate_planes(6, 20, 8),
    'tiff-strip-cut': bytes([TIFF]) + STRIP_CUT,
    'tiff-claiming-200000-square-without-tiles': bytes([AUTO]) + tiff(
        [(256, 4, [200000], False), (257, 4, [200000], False), (258, 3, [8], False),
         (259, 3, [1], False), (262, 3, [1], False), (277, 3, [1], False),
         (322, 3, [256], False), (323, 3, [256], False), (324, 4, [0], True),
         (325, 4, [0], False)]),
    'bigtiff-tiles-past-the-end': bytes([TIFF]) + tiff(
        [(256, 16, [64], False), (257, 16, [64], False), (258, 3, [8], False),
         (259, 3, [1], False), (262, 3, [1], False), (277, 3, [1], False),
         (322, 3, [32], False), (323, 3, [32], False),
         (324, 16, [10 ** 6, 2 * 10 ** 6, 3 * 10 ** 6, 4 * 10 ** 6], False),
         (325, 16, [1024] * 4, False)], big=True),
    'tiff-300-pages': bytes([AUTO]) + pages(300),
    'fits-998-axes-named-png': bytes([PNG]) + fits_of_axes(998),
    'fits-150-axes': bytes([AUTO]) + fits_of_axes(150),
    'fits-gzip-998-axes': bytes([AUTO]) + gzip.compress(fits_of_axes(998), mtime=0),
    'fits-axes-of-2-31': bytes([AUTO]) + fits(['BITPIX  = %20d' % 8, 'NAXIS   = %20d' % 2,
                                               'NAXIS1  = %20d' % 2 ** 31,
                                               'NAXIS2  = %20d' % 2 ** 31]),
    'fits-4x4': bytes([AUTO]) + fits(['BITPIX  = %20d' % 16, 'NAXIS   = %20d' % 2,
                                      'NAXIS1  = %20d' % 4, 'NAXIS2  = %20d' % 4],
                                     bytes(range(32)).ljust(2880, b'\x00')),
    'tga-2x1': bytes([TGA]) + struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, 2, 1, 24, 0)
    + b'\x00\x00\xff\x00\xff\x00',
}


def main():
    write_seeds('picture-corpus', SEEDS)


if __name__ == '__main__':
    main()
