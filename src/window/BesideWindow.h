#pragma once
// Runs a long computation on a thread of its own while the window's thread
// goes on with its event loop, and hands the end of it back to the window's
// thread. No event loop of its own runs meanwhile.

#include <QObject>

#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace window {

class BesideWindow : public QObject {
    Q_OBJECT
public:
    explicit BesideWindow(QObject* parent = nullptr);
    // Waits for work still running: it may read what its owner is about to free.
    ~BesideWindow() override;

    // Runs work on its own thread; then done runs on this object's thread,
    // from its event loop, with what left work (null when nothing did).
    // One at a time.
    void Start(std::function<void()> work, std::function<void(std::exception_ptr)> done);
    bool Running() const { return thread_.joinable(); }

signals:
    // From the work's thread, when it is over.
    void worked();

private:
    void Finish();

    std::function<void(std::exception_ptr)> done_;
    std::mutex mutex_;
    std::exception_ptr error_; // under mutex_
    // Last, so that it is joined before what it touches goes.
    std::jthread thread_;
};

} // namespace window
