#include "window/BesideWindow.h"

#include <stdexcept>

namespace window {

BesideWindow::BesideWindow(QObject* parent) : QObject(parent)
{
    // A signal without arguments: what the work leaves goes through mutex_.
    connect(this, &BesideWindow::worked, this, &BesideWindow::Finish, Qt::QueuedConnection);
}

BesideWindow::~BesideWindow() = default;

void BesideWindow::Start(std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    if (thread_.joinable())
        throw std::logic_error("a computation beside the window is still running");
    done_ = std::move(done);
    thread_ = std::jthread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            error_ = error;
        }
        // A call still queued when this object goes is dropped with it; its
        // destructor waits for the thread first.
        emit worked();
    });
}

void BesideWindow::Finish()
{
    thread_.join();
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error.swap(error_);
    }
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(error);
}

} // namespace window
