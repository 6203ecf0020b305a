// SPDX-License-Identifier: BSD-3-Clause
#include "recentfiles.h"

#include "picturefiles.h"

#include <QFileInfo>

void RecentFiles::add(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_files.removeAll(absolute);
    m_files.prepend(absolute);
    while (m_files.size() > maxCount)
        m_files.removeLast();
}

bool RecentFiles::restore(const QVariant &value)
{
    m_files.clear();
    if (!value.isValid())
        return true;
    // QSettings gives a list of one name back as a plain string.
    const int type = value.userType();
    if (type != QMetaType::QStringList && type != QMetaType::QString)
        return false;
    // Only the first maxCount are looked at: a list of any length costs as
    // much as a full one.
    const QStringList stored = value.toStringList().mid(0, maxCount);
    for (const QString &path : stored) {
        if (!path.isEmpty() && QFileInfo(path).isAbsolute() && !m_files.contains(path)
            && PictureFiles::isRegularFile(path))
            m_files << path;
    }
    return true;
}
