// SPDX-License-Identifier: BSD-3-Clause
#ifndef RECENTFILES_H
#define RECENTFILES_H

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVariant>

/*
 * The files opened lately, the latest first, as File > Open Recent lists
 * them and the settings keep them: at most maxCount absolute paths, each
 * once. What the settings hold is checked as it is read, since anything may
 * be there: a value that is no list of names is ignored with a warning, the
 * list is cut to maxCount, and files that are gone are left out.
 */
class RecentFiles
{
    Q_DECLARE_TR_FUNCTIONS(RecentFiles)

public:
    static constexpr int maxCount = 20;

    QStringList files() const { return m_files; }
    /// Puts path first, as an absolute path, and drops the oldest past maxCount.
    void add(const QString &path);

    /// Takes the list from a value as the settings hold it (a list of
    /// names, or one name); returns false, the list left empty, where the
    /// value is something else.
    bool restore(const QVariant &value);
    /// The value to keep in the settings.
    QVariant toSetting() const { return m_files; }

private:
    QStringList m_files;
};

#endif // RECENTFILES_H
