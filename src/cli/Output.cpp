/*
 * Gathers small writes into blocks of up to 64 KiB, and ends the process by SIGPIPE once the
 * reader has gone. That loss shows as EPIPE from a write or, between writes, to a thread polling
 * the descriptor; both end in EndByBrokenPipe. Held bytes leave only through Flush or a Write that
 * finds too little room, so the last Write needs a Flush after it.
 */
#include "cli/Output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr std::size_t kHeld = std::size_t(1) << 16;

} // namespace

WriteFailed::WriteFailed(int err) : std::runtime_error(std::strerror(err)), Errno(err) {}

void EndByBrokenPipe()
{
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE); // where the signal is blocked
}

void Output::WriteOut(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE)
            EndByBrokenPipe();
        if (n < 0)
            throw WriteFailed(errno);
        bytes.remove_prefix(std::size_t(n));
    }
}

void Output::Write(std::string_view bytes)
{
    // With 65,000 bytes held, 600 more would pass 65,536: the 65,000 go out first, which keeps the
    // order.
    if (held_.size() + bytes.size() > kHeld)
        Flush();
    if (bytes.size() >= kHeld) {
        WriteOut(bytes);
        return;
    }
    held_.append(bytes);
}

void Output::Flush()
{
    if (held_.empty())
        return;
    WriteOut(held_);
    held_.clear();
}

ReaderWatch::ReaderWatch(int fd) : wake_(eventfd(0, EFD_CLOEXEC))
{
    if (wake_ < 0)
        return;
    thread_ = std::jthread([fd, wake = wake_](std::stop_token) {
        // Asking for no event still hears of an error and a hang-up: a pipe
        // whose reader is gone reports one.
        pollfd watched[2] = {{fd, 0, 0}, {wake, POLLIN, 0}};
        for (;;) {
            const int n = poll(watched, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || watched[1].revents != 0 || (watched[0].revents & POLLNVAL))
                return;
            if (watched[0].revents & (POLLERR | POLLHUP))
                EndByBrokenPipe();
        }
    });
}

ReaderWatch::~ReaderWatch()
{
    if (wake_ < 0)
        return;
    // The count makes wake_ readable, which ends the poll; wake_ is closed only after the join,
    // while nothing polls it.
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    close(wake_);
}

} // namespace cli
