#include "platform/BesideWindow.h"

#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <thread>

namespace platform {

void RunBesideWindow(const std::function<void()>& fn)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the program is asked to end; the work is short.
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace platform
