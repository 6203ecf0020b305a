#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed corpus of the KLNImage fuzz target into fuzz/corpus/.

Each seed is one scene in the byte layout that klnimage_fuzz.cpp reads, in
this order (an input that ends early reads as zeros):

  widget width, height         16 bits each, modulo 301
  picture                      kind byte: 0 none, 1 null QImage, 2 to 5
                               ARGB32, RGB32, ARGB32_Premultiplied, Indexed8,
                               6 and up every QImage format in turn (kind - 6
                               modulo the number of formats, from Mono on);
                               for a format width and height (16 bits, modulo
                               401), a 32-bit colour, for formats with a
                               colour table its length (one byte), and for
                               kinds from 6 on a stripe: a step byte (0 for
                               none), then a 32-bit colour and a first-row
                               byte
  zoomIn, zoomOut, originX, originY        integers (see put_int)
  flags byte                   grid, overlayEnabled, overlayVisible,
                               centerBase, centerCoordinate,
                               coordinationTransfer, nested grab
  gridGapX, gridGapY           reals (see put_real)
  gridMark                     integer
  grid colour                  32 bits
  overlay picture              as the picture, sizes modulo 601
  overlayRect left, top, right, bottom     integers
  operation count              byte modulo 9, then the operations (kind byte
                               modulo 12):
    0 grab, 1 render             no arguments
    2 press, 3 move, 4 release, 5 double click    x, y integers
    6 resize                     width, height 16 bits
    7 drawGrid at an origin      x, y reals, frame width, height 16 bits
    8 new zoom and origin        zoomIn, zoomOut, originX, originY integers
    9 pointer at real positions  event byte (press, move, release, double
                                 click), x, y reals
    10 drawOffsetX, drawOffsetY  reals
    11 drawGrid on a 64 x 64 image   origin x, y reals, frame width, height
                                 integers, scale byte (1, 2, 0.5, -1, 3,
                                 1/3, -2, 8), translation x, y reals
A last grab always follows the operations.

Run it from anywhere; it rewrites the seeds it names and leaves the other
files alone: inputs the fuzzer found a fault with (named after the case) and
the inputs a `klnimage_fuzz -merge=1` run added for the coverage they reach
beyond the seeds (named by their SHA-1).
"""

import os
import struct

INT_MAX = 2**31 - 1
INT_MIN = -2**31

NONE, NULL, ARGB32, RGB32, PREMULTIPLIED, INDEXED8 = range(6)
GRID, OVERLAY_ON, OVERLAY_SHOWN, CENTRE_BASE, CENTRE, MAPPED, NESTED = (1 << i for i in range(7))
GRAB, RENDER, PRESS, MOVE, RELEASE, DOUBLE_CLICK, RESIZE, GRID_AT, REZOOM, REAL_POINTER, \
    OFFSETS, GRID_ON_IMAGE = range(12)
# QImage::Format values (Qt 5.15); kind FORMAT + (format - 1) builds one.
FORMAT = 6
MONO, MONO_LSB, FMT_INDEXED8, FMT_RGB32, FMT_ARGB32, FMT_ARGB32_PM, RGB16 = range(1, 8)
RGB888, RGBA8888 = 13, 17
RGB30, A2RGB30_PM, ALPHA8, GRAYSCALE8, RGBX64, RGBA64, RGBA64_PM, GRAYSCALE16, BGR888 = \
    range(21, 30)


def u16(value):
    return struct.pack('<H', value)


def u32(value):
    return struct.pack('<I', value & 0xffffffff)


def put_int(value):
    if value == INT_MAX:
        return b'\x01'
    if value == INT_MIN:
        return b'\x02'
    if value == -1:
        return b'\x07'
    if 0 <= value <= 247:
        return bytes([value + 8])
    if 0 < value <= 0xffff:
        return b'\x06' + u16(value)
    if 0 < -value <= 0xffff:
        return b'\x05' + u16(-value)
    return b'\x00' + struct.pack('<i', value)


def put_real(value):
    if value != value:
        return b'\x01'
    if value == float('inf'):
        return b'\x02'
    if value == float('-inf'):
        return b'\x03'
    if 0 <= value <= 119.5 and value * 2 == int(value * 2) and str(value) != '-0.0':
        return bytes([int(value * 2) + 10])
    return b'\x00' + struct.pack('<d', value)


def picture(kind, width=0, height=0, colour=0xff808080, colours=0, stripe=None):
    """stripe: (step, colour, first row) for kinds from FORMAT on."""
    data = bytes([kind])
    if kind >= ARGB32:
        data += u16(width) + u16(height) + u32(colour)
        indexed = kind == INDEXED8 or kind - FORMAT + 1 in (MONO, MONO_LSB, FMT_INDEXED8)
        if indexed:
            data += bytes([colours])
        if kind >= FORMAT:
            if stripe is None:
                data += b'\x00'
            else:
                data += bytes([stripe[0]]) + u32(stripe[1]) + bytes([stripe[2]])
    return data


def fmt(qimage_format, width, height, colour=0xff808080, colours=0, stripe=(2, 0x00ffffff, 1)):
    return picture(FORMAT + qimage_format - 1, width, height, colour, colours, stripe)


def scene(widget=(105, 105), image=picture(ARGB32, 400, 400), zoom=(1, 1), origin=(0, 0),
          flags=CENTRE, gaps=(1.0, 1.0), mark=0, grid_colour=0xff000000,
          overlay=picture(NONE), anchor=(0, 0, 0, 0), operations=()):
    data = u16(widget[0]) + u16(widget[1]) + image
    data += b''.join(put_int(v) for v in zoom + origin)
    data += bytes([flags]) + put_real(gaps[0]) + put_real(gaps[1]) + put_int(mark)
    data += u32(grid_colour) + overlay + b''.join(put_int(v) for v in anchor)
    data += bytes([len(operations)]) + b''.join(operations)
    return data


def op(kind, *args):
    return bytes([kind]) + b''.join(args)


def pointer(kind, x, y):
    return op(kind, put_int(x), put_int(y))


def rezoom(zoom_in, zoom_out, x, y):
    return op(REZOOM, put_int(zoom_in), put_int(zoom_out), put_int(x), put_int(y))


GRID_ON = CENTRE | GRID
OVERLAY = CENTRE | OVERLAY_ON | OVERLAY_SHOWN
EXTREMES = (0, -1, INT_MAX, INT_MIN)

SEEDS = {
    'designer-default': scene(),
    'null-picture': scene(image=picture(NULL)),
    # A null QImage shows the white margin before it; far zoomed out its crop
    # is past the plain route's budget and frameRect() says there is no frame.
    'null-picture-before-origin': scene(image=picture(NULL), origin=(-1, -1)),
    'null-picture-zoomed-in-before-origin': scene(widget=(300, 40), image=picture(NULL),
                                                  zoom=(36, 1), origin=(-8, -1)),
    'null-picture-far-zoomed-out': scene(widget=(50, 40), image=picture(NULL),
                                         zoom=(36, INT_MAX), origin=(-INT_MAX, -INT_MAX)),
    'mono-picture-far-zoomed-out': scene(widget=(2, 2), image=fmt(MONO, 400, 400, colours=2),
                                         zoom=(1, 5000), origin=(-4999, -4999)),
    'no-picture': scene(image=picture(NONE), flags=CENTRE | MAPPED,
                        operations=(pointer(PRESS, 10, 20),)),
    'empty-widget': scene(widget=(0, 0), operations=(op(RENDER), op(RESIZE, u16(300), u16(0)))),
    'formats': scene(image=picture(RGB32, 37, 300), zoom=(3, 2), widget=(300, 200),
                     operations=(op(GRAB),)),
    'premultiplied': scene(image=picture(PREMULTIPLIED, 400, 10, 0x80ff0000)),
    'indexed-without-colours': scene(image=picture(INDEXED8, 120, 80, 0xff00ff00, 0)),
    'indexed-short-table': scene(image=picture(INDEXED8, 120, 80, 0xff00ff00, 3)),
    'zoom-out-three': scene(widget=(300, 300), zoom=(1, 3)),
    'zoom-out-trim': scene(widget=(100, 100), zoom=(1, 4), origin=(398, 0)),
    'origin-past-edge': scene(origin=(600, 0)),
    'origin-before-picture': scene(widget=(300, 300), origin=(-10, -10)),
    'origin-far-before-huge-zoom-out': scene(widget=(300, 300), zoom=(1, 100000),
                                             origin=(-2000000000, -2000000000)),
    'origin-before-picture-one-axis': scene(widget=(300, 300), zoom=(1, 10000),
                                            origin=(-3000000, 0)),
    'zoom-max': scene(zoom=(INT_MAX, INT_MAX), origin=(INT_MAX, INT_MIN)),
    'zoom-in-max': scene(widget=(300, 300), zoom=(INT_MAX, 1)),
    'zoom-out-max': scene(widget=(300, 300), zoom=(1, INT_MAX), origin=(INT_MIN, INT_MIN)),
    'grid-nan': scene(flags=GRID_ON, gaps=(float('nan'), 10.0), mark=5),
    'grid-infinite': scene(flags=GRID_ON, gaps=(float('inf'), float('inf')), mark=INT_MAX),
    'grid-negative': scene(flags=GRID_ON, gaps=(-10.0, -10.0), zoom=(-1, -1)),
    'grid-huge': scene(flags=GRID_ON, gaps=(1e308, 1e308), mark=INT_MAX, zoom=(300, 1)),
    'grid-marks': scene(widget=(100, 50), flags=GRID_ON, gaps=(10.0, 10.0), mark=5,
                        origin=(3, 0)),
    'grid-fraction': scene(flags=GRID_ON, gaps=(5.5, 10.0), mark=-3),
    'grid-origin-extremes': scene(widget=(300, 300), flags=GRID_ON, gaps=(5.0, 5.0),
                                  zoom=(300, 1), origin=(INT_MIN, INT_MIN)),
    'grid-at-huge-origin': scene(flags=GRID_ON, gaps=(5.0, 5.0), mark=2, operations=(
        op(GRID_AT, put_real(1e300), put_real(-1e300), u16(300), u16(300)),
        op(GRID_AT, put_real(4.5e15), put_real(float('inf')), u16(7), u16(7)))),
    'overlay-anchored': scene(widget=(200, 100), origin=(100, 50), flags=OVERLAY,
                              overlay=picture(ARGB32, 40, 30, 0xff0000ff),
                              anchor=(150, 60, 0, 0)),
    'overlay-centred': scene(widget=(200, 100), origin=(100, 50), flags=OVERLAY | CENTRE_BASE,
                             overlay=picture(ARGB32, 40, 30, 0x800000ff),
                             anchor=(150, 60, 0, 0)),
    'overlay-wider-than-picture': scene(widget=(300, 100), origin=(200, 0),
                                        image=picture(ARGB32, 400, 400),
                                        flags=OVERLAY | CENTRE_BASE,
                                        overlay=picture(ARGB32, 600, 20, 0xffff0000),
                                        anchor=(100, 0, 0, 0)),
    'overlay-source-past-picture': scene(widget=(300, 100), origin=(300, 0),
                                         image=picture(ARGB32, 350, 100),
                                         flags=OVERLAY,
                                         overlay=picture(ARGB32, 600, 20, 0xffff0000),
                                         anchor=(-100, 0, 0, 0)),
    'overlay-anchor-extremes': scene(flags=OVERLAY | CENTRE_BASE, origin=(INT_MAX, INT_MIN),
                                     overlay=picture(RGB32, 600, 600),
                                     anchor=(INT_MIN, INT_MAX, INT_MAX, INT_MIN),
                                     operations=(rezoom(1, 1, 0, 0), op(GRAB),
                                                 rezoom(1, 1, -5, -5))),
    'overlay-anchor-max': scene(flags=OVERLAY, overlay=picture(ARGB32, 600, 600),
                                anchor=(INT_MAX, INT_MAX, INT_MIN, INT_MIN),
                                operations=(rezoom(1, 1, INT_MIN, INT_MIN),)),
    'overlay-indexed-without-colours': scene(flags=OVERLAY,
                                             overlay=picture(INDEXED8, 50, 50, 0x12345678, 0)),
    'overlay-null': scene(flags=OVERLAY, overlay=picture(NULL)),
    'overlay-indexed': scene(flags=OVERLAY, overlay=picture(INDEXED8, 50, 50, 0x12345678, 1),
                             anchor=(10, 10, 0, 0)),
    'pointer-extremes': scene(flags=CENTRE | MAPPED, zoom=(1, INT_MAX), operations=tuple(
        pointer(kind, x, y) for kind in (PRESS, MOVE, RELEASE, DOUBLE_CLICK)
        for x, y in ((INT_MAX, INT_MIN), (INT_MIN, INT_MAX)))),
    'pointer-zero-zoom': scene(flags=CENTRE | MAPPED, zoom=(0, 0), operations=(
        pointer(PRESS, 5, 5), pointer(MOVE, -1, INT_MAX))),
    'pointer-after-frame': scene(widget=(300, 300), flags=CENTRE | MAPPED, zoom=(2, 1),
                                 origin=(10, 10), operations=(
                                     op(GRAB), pointer(PRESS, 151, 151),
                                     pointer(DOUBLE_CLICK, -3, -3))),
    'nested-grab': scene(flags=CENTRE | NESTED, operations=(op(GRAB), op(RENDER))),
    'resize-sequence': scene(operations=(op(RESIZE, u16(700), u16(600)), op(GRAB),
                                         op(RESIZE, u16(1), u16(1)), op(RENDER),
                                         rezoom(0, INT_MIN, -1, -1), op(GRAB))),
    'every-format': scene(widget=(120, 80), zoom=(2, 1), flags=GRID_ON | OVERLAY, gaps=(5.0, 5.0),
                          image=fmt(RGB16, 60, 40), overlay=fmt(RGBA64_PM, 30, 30, 0x80ff0000),
                          operations=(op(GRAB),)),
    'mono-short-table': scene(image=fmt(MONO, 33, 9, 0xff000001, 1), flags=OVERLAY,
                              overlay=fmt(MONO_LSB, 17, 17, 0x12345601, 0)),
    'grayscale16-over-rgb30': scene(image=fmt(RGB30, 50, 50), flags=OVERLAY | CENTRE_BASE,
                                    overlay=fmt(GRAYSCALE16, 21, 21, 0xff404040),
                                    anchor=(25, 25, 0, 0)),
    'rgb888-indexed-overlay': scene(image=fmt(RGB888, 40, 40), flags=OVERLAY,
                                    overlay=fmt(FMT_INDEXED8, 40, 40, 0x7f00ff05, 3)),
    'grid-origin-overflow': scene(flags=GRID_ON, gaps=(5.0, 1e308), operations=(
        op(GRID_AT, put_real(0.0), put_real(-1.5e308), u16(50), u16(50)),)),
    'grid-origin-lowest-double': scene(flags=GRID_ON, gaps=(1e300, 5.0), mark=3, operations=(
        op(GRID_AT, put_real(-1.7976931348623157e308), put_real(0.0), u16(50), u16(50)),)),
    'grid-frame-int-max': scene(flags=GRID_ON, zoom=(10, 1), mark=2, operations=(
        op(GRID_ON_IMAGE, put_real(0.0), put_real(0.0), put_int(INT_MAX), put_int(10), b'\x00',
           put_real(0.0), put_real(0.0)),
        op(GRID_ON_IMAGE, put_real(3.0), put_real(-7.0), put_int(INT_MAX), put_int(INT_MAX),
           b'\x03', put_real(-1e9), put_real(63.0)))),
    'offsets-not-finite': scene(flags=CENTRE | MAPPED, zoom=(1, 3), operations=(
        op(OFFSETS, put_real(float('nan')), put_real(float('inf'))), pointer(MOVE, 10, 10),
        op(OFFSETS, put_real(1.7976931348623157e308), put_real(-float('inf'))),
        op(REAL_POINTER, b'\x00', put_real(-1e300), put_real(float('nan'))))),
    'zoom-sweep': scene(widget=(300, 300), operations=tuple(
        rezoom(zi, zo, 0, 0) for zi in EXTREMES[:2] + (2,) for zo in (1, 3))),
}


def write_seeds(folder_name, seeds):
    """Writes each seed into the folder of that name beside this script."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), folder_name)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as seed:
            seed.write(data)


def main():
    write_seeds('corpus', SEEDS)


if __name__ == '__main__':
    main()
