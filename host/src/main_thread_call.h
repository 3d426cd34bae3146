// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <functional>
#include <future>

namespace brimvale::host {

// Starts work that must run on the main thread (QtKeychain's jobs answer
// through its event loop) and waits for the result it hands to `done`.
// From a worker: posted to the main thread while the worker waits, so the
// caller must hold no lock that the main thread might want meanwhile. On
// the main thread itself (brimvale-cli): a local event loop runs until done.
template <class T> T awaitOnMainThread(const std::function<void(std::function<void(T)>)>& start) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        T result{};
        bool finished = false;
        QEventLoop loop;
        start([&](T out) {
            result = std::move(out);
            finished = true;
            loop.quit();
        });
        if (!finished) loop.exec();
        return result;
    }
    std::promise<T> promise;
    auto future = promise.get_future();
    QMetaObject::invokeMethod(
        app, [&] { start([&promise](T out) { promise.set_value(std::move(out)); }); }, Qt::QueuedConnection);
    return future.get();
}

} // namespace brimvale::host
