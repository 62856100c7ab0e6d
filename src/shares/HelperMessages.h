#pragma once
// The messages between the program and its helper processes (the share's
// folder listings, its change notification): plain fields, 32- and 64-bit
// numbers in this machine's order (both ends are the same program) and
// strings as a length and bytes.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shares {

class MessageWriter {
public:
    ~MessageWriter() { explicit_bzero(buf_.data(), buf_.size()); } // it may have held a password
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void U64(uint64_t v) { Raw(&v, sizeof v); }
    void Str(const std::string& s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    bool SendTo(int fd)
    {
        std::size_t done = 0;
        while (done < buf_.size()) {
            // A helper that is gone must not end this program by SIGPIPE.
            const ssize_t n = send(fd, buf_.data() + done, buf_.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

private:
    void Raw(const void* p, std::size_t n) { buf_.append(static_cast<const char*>(p), n); }
    std::string buf_;
};

class MessageReader {
public:
    explicit MessageReader(int fd) : fd_(fd) {}
    bool U32(uint32_t& v) { return Raw(&v, sizeof v); }
    bool U64(uint64_t& v) { return Raw(&v, sizeof v); }
    bool Str(std::string& s)
    {
        uint32_t n = 0;
        if (!U32(n) || n > (64u << 20))
            return false;
        s.resize(n);
        return Raw(s.data(), n);
    }

private:
    bool Raw(void* p, std::size_t n)
    {
        auto* out = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = read(fd_, out, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            out += r;
            n -= std::size_t(r);
        }
        return true;
    }
    int fd_;
};

} // namespace shares
