#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the crafted seeds of the mapped-file fuzz target into
fuzz/source-corpus/.

Each seed is, in the order klnimage_source_fuzz.cpp reads it (an input that
ends early reads as zeros, integers little-endian):

  mode            byte: bit 0 a raw file (else a .npy file), bit 1 the file
                  is cut short once mapped
  cut             32 bits: the file keeps cut modulo (its length + 1) bytes
  for a raw file, its layout:
    width, height     16 bits each, signed
    sample type       byte modulo 8 (UInt8, Int8, UInt16, Int16, UInt32,
                      Int32, Float32, Float64)
    channels          byte modulo 70
    offset            64 bits, signed
    bytesPerLine      64 bits, signed (0: rows without padding)
    byte order        byte: bit 0 big-endian
  the file's bytes

The seeds are .npy files of each dtype and shape NumPy writes, headers the
reader must refuse with the right reason or read as NumPy does (a line break
in the shape, Python 2's 64L sizes, a duplicate key, a header past the 1 MiB
limit, a channel count past 2^62), raw layouts at the ends of qint64, and
files cut short under their mapping. Inputs a `-merge=1` run adds are named
by their SHA-1 and left alone.
"""

import struct

from make_corpus import write_seeds

NPY, RAW, CUT = 0, 1, 2
UINT8, INT8, UINT16, INT16, UINT32, INT32, FLOAT32, FLOAT64 = range(8)
INT64_MAX = 2**63 - 1


def npy(header, payload=b'', version=1, claimed=None):
    """A .npy file of header (a dict literal) padded as NumPy pads it."""
    lead = 10 if version == 1 else 12
    text = header.encode('latin-1')
    text += b' ' * (-(lead + len(text) + 1) % 64) + b'\n'
    length = len(text) if claimed is None else claimed
    size = struct.pack('<H', length) if version == 1 else struct.pack('<I', length)
    return b'\x93NUMPY' + bytes((version, 0)) + size + text + payload


def header(descr, shape, order='False'):
    return "{'descr': '%s', 'fortran_order': %s, 'shape': %s, }" % (descr, order, shape)


def seed(mode, file, cut=0, layout=None):
    data = bytes((mode,)) + struct.pack('<I', cut)
    if layout is not None:
        width, height, kind, channels, offset, bytes_per_line, big = layout
        data += struct.pack('<hhBBqqB', width, height, kind, channels, offset, bytes_per_line,
                            big)
    return data + file


def ramp(count):
    return bytes(i * 37 & 0xff for i in range(count))


SEEDS = {
    'npy-u1-grey': seed(NPY, npy(header('|u1', '(4, 5)'), ramp(20))),
    'npy-u2-little': seed(NPY, npy(header('<u2', '(3, 5)'), ramp(30))),
    'npy-i2-big-rgb': seed(NPY, npy(header('>i2', '(2, 2, 3)'), ramp(24))),
    'npy-f4-rgba-version-2': seed(NPY, npy(header('<f4', '(2, 3, 4)'), ramp(96), 2)),
    'npy-f8-version-3': seed(NPY, npy(header('>f8', '(1, 2)'), ramp(16), 3)),
    'npy-i1-channel-axis': seed(NPY, npy(header('|i1', '(2, 3, 1)'), ramp(6))),
    'npy-u4-i4-longer-file': seed(NPY, npy(header('<i4', '(2, 2)'), ramp(40))),
    'npy-shape-over-lines': seed(NPY, npy("{'descr': '<u2',\n 'fortran_order': False,\n"
                                          " 'shape': (2,\n 3), }", ramp(12))),
    'npy-python2-longs': seed(NPY, npy(header('<u4', '(2L, 2L)'), ramp(16))),
    'npy-duplicate-shape': seed(NPY, npy("{'descr': '<u2', 'fortran_order': False, "
                                         "'shape': (2, 2), 'shape': (2, 2), }", ramp(8))),
    'npy-header-past-limit': seed(NPY, npy(header('<u2', '(2, 2)'), ramp(8), 2, 2 << 20)),
    'npy-header-past-file': seed(NPY, npy(header('<u2', '(2, 2)'), ramp(8), 1, 5000)),
    'npy-2-62-channels': seed(NPY, npy(header('|u1', '(1, 1, 4611686018427387904)'), ramp(8))),
    'npy-five-channels': seed(NPY, npy(header('|u1', '(1, 1, 5)'), ramp(8))),
    'npy-sixteen-channels': seed(NPY, npy(header('<u2', '(2, 3, 16)'), ramp(192))),
    'npy-65-channels': seed(NPY, npy(header('|u1', '(1, 1, 65)'), ramp(65))),
    'npy-fortran': seed(NPY, npy(header('<u2', '(2, 2)', 'True'), ramp(8))),
    'npy-shorter-than-header': seed(NPY, npy(header('<f8', '(4, 4)'), ramp(8))),
    'npy-wider-than-int': seed(NPY, npy(header('<u2', '(1, 4294967296)'), ramp(8))),
    'npy-past-address-space': seed(NPY, npy(header('<f8', '(2147483647, 2147483647, 4)'))),
    'npy-size-past-qint64': seed(NPY, npy(header('<f8', '(99999999999999999999, 2)'))),
    'npy-complex': seed(NPY, npy(header('<c8', '(1, 1)'), ramp(8))),
    'npy-structured': seed(NPY, npy("{'descr': [('a', '<u2')], 'fortran_order': False, "
                                    "'shape': (2, 2), }", ramp(8))),
    'npy-no-dict': seed(NPY, npy("['descr', '<u2']", ramp(8))),
    'npy-version-4': seed(NPY, npy(header('<u2', '(2, 2)'), ramp(8), 4)),
    'npy-wrong-magic': seed(NPY, b'\x93NUMPX\x01\x00\x10\x00{}'),
    # Cut under the mapping: to the header, within a row, by one row.
    'npy-cut-to-header': seed(NPY | CUT, npy(header('<u2', '(64, 64)'), ramp(8192)), 64),
    'npy-cut-within-row': seed(NPY | CUT, npy(header('>u2', '(64, 64)'), ramp(8192)), 64 + 4000),
    'npy-cut-by-a-row': seed(NPY | CUT, npy(header('|u1', '(64, 64)'), ramp(4096)), 64 + 4032),
    'npy-cut-to-nothing': seed(NPY | CUT, npy(header('<f4', '(16, 16)'), ramp(1024)), 0),
    'raw-u1': seed(RAW, ramp(24), layout=(4, 6, UINT8, 1, 0, 0, 0)),
    'raw-i2-padded-big': seed(RAW, b'header!' + ramp(48), layout=(5, 4, INT16, 1, 7, 12, 1)),
    'raw-f4-rgb': seed(RAW, ramp(96), layout=(4, 2, FLOAT32, 3, 0, 0, 0)),
    'raw-f8-rgba-little': seed(RAW, ramp(64), layout=(1, 2, FLOAT64, 4, 0, 0, 0)),
    'raw-u4-offset-past-file': seed(RAW, ramp(16), layout=(2, 2, UINT32, 1, 9, 0, 0)),
    'raw-offset-int64-max': seed(RAW, ramp(16), layout=(4, 2, UINT8, 1, INT64_MAX, 0, 0)),
    'raw-negative-offset': seed(RAW, ramp(16), layout=(4, 2, UINT8, 1, -1, 0, 0)),
    'raw-negative-stride': seed(RAW, ramp(16), layout=(4, 2, UINT8, 1, 0, -4, 0)),
    'raw-stride-int64-max': seed(RAW, ramp(16), layout=(4, 2, UINT8, 1, 0, INT64_MAX, 0)),
    'raw-two-channels': seed(RAW, ramp(16), layout=(4, 2, UINT8, 2, 0, 0, 0)),
    'raw-f4-sixteen-channels': seed(RAW, ramp(512), layout=(4, 2, FLOAT32, 16, 0, 0, 0)),
    'raw-64-channels': seed(RAW, ramp(128), layout=(2, 1, UINT8, 64, 0, 0, 0)),
    'raw-65-channels': seed(RAW, ramp(130), layout=(2, 1, UINT8, 65, 0, 0, 0)),
    'raw-no-pixels': seed(RAW, ramp(16), layout=(0, 2, UINT8, 1, 0, 0, 0)),
    'raw-widest': seed(RAW, ramp(16), layout=(32767, 32767, FLOAT64, 4, 0, 0, 0)),
    'raw-cut-within-row': seed(RAW | CUT, ramp(8192), 3000, layout=(64, 64, UINT16, 1, 0, 0, 1)),
    'raw-cut-padded-rows': seed(RAW | CUT, ramp(9000), 5000,
                                layout=(30, 64, UINT8, 3, 100, 128, 0)),
}


def main():
    write_seeds('source-corpus', SEEDS)


if __name__ == '__main__':
    main()
