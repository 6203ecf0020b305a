// SPDX-License-Identifier: BSD-3-Clause
#include "backgroundloader.h"

#include <QThread>

BackgroundLoader::BackgroundLoader(double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_maxMegapixels(maxMegapixels)
{
}

BackgroundLoader::~BackgroundLoader()
{
    stopRunning();
    for (const QPointer<QThread> &thread : qAsConst(m_threads)) {
        if (thread) {
            thread->wait();
            delete thread.data();
        }
    }
}

LoadResult BackgroundLoader::read(const LoadRequest &request, double maxMegapixels,
                                  LoadControl *control)
{
    LoadResult result;
    if (!request.decoded.isNull()) {
        result.picture = request.decoded;
        result.info = request.info;
    } else {
        PictureLoader loader(maxMegapixels);
        result.picture = loader.loadPage(request.path, request.page, &result.info, control);
        if (result.picture.isNull()) {
            result.error = loader.errorString();
            return result;
        }
    }
    result.levels = request.autoLevels ? DisplayPicture::percentileLevels(result.picture)
                                       : request.levels;
    result.shown = DisplayPicture::render(result.picture, result.levels, request.background);
    if (result.shown.isNull()) {
        result.picture = QImage();
        result.error = PictureLoader::tr("Cannot show “%1”: not enough memory.").arg(request.path);
    }
    return result;
}

void BackgroundLoader::start(const LoadRequest &request)
{
    stopRunning();
    const quint64 id = ++m_lastId;
    auto control = std::make_shared<LoadControl>();
    // Progress and the result come back as queued calls; one that arrives
    // after its load was dropped finds another id and is ignored.
    control->progress = [this, id](int permille) {
        QMetaObject::invokeMethod(
            this,
            [this, id, permille] {
                if (id == m_lastId && m_control)
                    emit progress(permille);
            },
            Qt::QueuedConnection);
    };
    const double budget = m_maxMegapixels;
    QThread *thread = QThread::create([this, id, control, request, budget] {
        const LoadResult result = read(request, budget, control.get());
        QMetaObject::invokeMethod(
            this,
            [this, id, result] {
                if (id != m_lastId || !m_control)
                    return;
                m_control.reset();
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
    m_control = control;
    thread->start();
}

void BackgroundLoader::cancel()
{
    if (!m_control)
        return;
    stopRunning();
    emit cancelled();
}

void BackgroundLoader::stopRunning()
{
    if (!m_control)
        return;
    m_control->cancelled = true;
    m_control.reset();
    ++m_lastId;
}
