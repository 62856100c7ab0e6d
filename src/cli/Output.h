#pragma once
// Standard output as a well-behaved command writes it: in large writes,
// and once its reader has gone (a pipe into head that has read its fill)
// ended at once and quietly, by SIGPIPE, as find and cat end.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace cli {

// Standard output could not be written (a full disk, a closed descriptor).
class WriteFailed : public std::runtime_error {
public:
    explicit WriteFailed(int err);
    int Errno;
};

class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(std::string_view bytes);
    // Writes what is held.
    void Flush();
    bool Holding() const { return !held_.empty(); }

private:
    void WriteOut(std::string_view bytes);
    int fd_;
    std::string held_;
};

// Ends the process by SIGPIPE, as a write would, as soon as the reader of a
// pipe on fd goes, also while nothing is being written (a walk that waits
// on a slow folder, a sort). Watches on a thread of its own until destroyed.
class ReaderWatch {
public:
    explicit ReaderWatch(int fd);
    ~ReaderWatch();
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

private:
    int wake_ = -1;
    std::jthread thread_;
};

// Ends the process as SIGPIPE does, whatever was made of the signal.
[[noreturn]] void EndByBrokenPipe();

} // namespace cli
