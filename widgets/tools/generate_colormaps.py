#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes widgets/klnimagecolormaps_p.h: the 256-entry tables of the
perceptual colour maps KLNImage offers, from matplotlib's own data (the
published definitions of viridis, magma, inferno and plasma by van der Walt
and Smith, cividis by Nuñez, Anderton and Renslow, turbo by Mikhailov).

Each channel of matplotlib's float table is rounded to the nearest 8-bit
value. Run with Debian's python3-matplotlib installed:

    /usr/bin/python3 widgets/tools/generate_colormaps.py widgets/klnimagecolormaps_p.h
"""
import sys

import matplotlib
from matplotlib import colormaps

MAPS = ["viridis", "magma", "inferno", "plasma", "cividis", "turbo"]


def main(path):
    out = []
    out.append("// SPDX-License-Identifier: BSD-3-Clause")
    out.append("// Written by widgets/tools/generate_colormaps.py from matplotlib %s;"
               % matplotlib.__version__)
    out.append("// do not edit by hand.")
    out.append("#ifndef KLNIMAGECOLORMAPS_P_H")
    out.append("#define KLNIMAGECOLORMAPS_P_H")
    out.append("")
    out.append("//")
    out.append("//  W A R N I N G")
    out.append("//  -------------")
    out.append("//")
    out.append("// This header is not part of KLNImage's public interface.")
    out.append("//")
    out.append("")
    out.append("#include <QtGlobal>")
    out.append("")
    out.append("namespace KLNImageColorMaps {")
    out.append("")
    for name in MAPS:
        colors = colormaps[name].colors
        assert len(colors) == 256, name
        out.append("// %s: 256 entries, 0xffRRGGBB, from the low end to the high end." % name)
        out.append("constexpr quint32 %s[256] = {" % name)
        values = []
        for r, g, b in (tuple(c[:3]) for c in colors):
            rgb = [int(round(float(v) * 255.0)) for v in (r, g, b)]
            assert all(0 <= v <= 255 for v in rgb)
            values.append("0xff%02x%02x%02xu" % tuple(rgb))
        for i in range(0, 256, 6):
            out.append("    " + ", ".join(values[i:i + 6]) + ",")
        out.append("};")
        out.append("")
    out.append("} // namespace KLNImageColorMaps")
    out.append("")
    out.append("#endif // KLNIMAGECOLORMAPS_P_H")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: generate_colormaps.py OUTPUT.h")
    main(sys.argv[1])
