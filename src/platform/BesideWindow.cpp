/*
 * Runs one job at a time on a worker thread and reports the result on the thread this object lives
 * in. The worker queues Finish with any exception the job threw, and Finish joins the thread
 * before calling done. Until then thread_ stays joinable, so a second Start throws.
 */
#include "platform/BesideWindow.h"

#include <QMetaObject>

#include <stdexcept>

namespace platform {

BesideWindow::BesideWindow(QObject* parent) : QObject(parent) {}

BesideWindow::~BesideWindow()
{
    if (thread_.joinable())
        thread_.join();
}

void BesideWindow::Start(std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    if (thread_.joinable())
        throw std::logic_error("a computation beside the window is still running");
    done_ = std::move(done);
    thread_ = std::thread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Dropped when this object is gone; its destructor waits for the thread first.
        QMetaObject::invokeMethod(this, [this, error] { Finish(error); }, Qt::QueuedConnection);
    });
}

void BesideWindow::Finish(std::exception_ptr error)
{
    thread_.join();
    // Moved out and cleared before the call, so that the callback can itself call Start.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(error);
}

} // namespace platform
