// SPDX-License-Identifier: BSD-3-Clause
#ifndef QUIETMESSAGES_H
#define QUIETMESSAGES_H

#include <QtGlobal>

// Qt warns about much of what fuzz inputs do on purpose (indices beyond a
// colour table, corrupt files); printing every warning would take most of
// the fuzzer's time. Critical and fatal messages still go to Qt's handler.
inline void dropQtWarnings()
{
    static const QtMessageHandler qtHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                qtHandler(type, context, message);
        });
}

#endif // QUIETMESSAGES_H
