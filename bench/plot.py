#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Plots frame time against zoom at 1920 x 1080 from the benchmark's table.

Usage: plot.py RESULTS.md OUTPUT.png

Reads the first table of the results (4000² ARGB32 opaque, grid off), takes
its 1920x1080 rows and draws one line per contender with gnuplot.
"""
import os
import subprocess
import sys
import tempfile

CONTENDERS = ["KLNImage ms", "plain route ms", "QGraphicsView ms", "drawImage ms", "QLabel ms", "floor ms"]


def first_table(lines):
    """Header cells and data rows of the first markdown table."""
    header, rows = None, []
    for line in lines:
        line = line.strip()
        if not line.startswith("|"):
            if header:
                break
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if header is None:
            header = cells
        elif not set(line) <= set("|-: "):
            rows.append(cells)
    return header, rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    results, output = sys.argv[1], sys.argv[2]
    with open(results, encoding="utf-8") as f:
        header, rows = first_table(f)
    if not header:
        sys.exit(f"{results}: no table found")
    rows = [r for r in rows if r[header.index("widget")] == "1920x1080"]
    columns = [header.index(name) for name in CONTENDERS]
    zoom = header.index("zoom")
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as data:
        for i, row in enumerate(rows):
            data.write(f'{i} "{row[zoom]}" ' + " ".join(row[c] for c in columns) + "\n")
    titles = [name.replace(" ms", "") for name in CONTENDERS]
    plots = ", ".join(
        f"'{data.name}' using 1:{3 + i}:xtic(2) with linespoints lw 2 pt 7 title '{t}'"
        for i, t in enumerate(titles))
    script = f"""
set terminal pngcairo size 900,540 font 'DejaVu Sans,11'
set output '{output}'
set title 'Frame time at 1920 x 1080, 4000² ARGB32 picture, grid off (medians)'
set xlabel 'zoom (zoomIn:zoomOut)'
set ylabel 'ms per frame'
set logscale y
set grid ytics mytics
set key top right
plot {plots}
"""
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    finally:
        os.unlink(data.name)


if __name__ == "__main__":
    main()
