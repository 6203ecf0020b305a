// SPDX-License-Identifier: BSD-3-Clause
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// What the benchmarks share: the median of a run's timings and the process's
// memory figures from /proc.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

namespace BenchSupport {

// The median of values; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM); 0 where unknown.
inline long statusKilobytes(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Resets the resident-set high-water mark, so that VmHWM after one run
// belongs to that run alone.
inline bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

} // namespace BenchSupport

#endif // BENCHSUPPORT_H
