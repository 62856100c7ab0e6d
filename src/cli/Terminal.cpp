#include "cli/Terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// What a signal handler needs to put the terminal back: a handler reaches
// nothing else.
int gTerminal = -1;
termios gShown{};

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void PutBackAndEnd(int sig)
{
    tcsetattr(gTerminal, TCSAFLUSH, &gShown);
    (void)!write(gTerminal, "\n", 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// A line from fd, without its end; false at an end or an error before any.
bool ReadLine(int fd, std::string& line)
{
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return any;
        any = true;
        if (c == '\n' || c == '\r')
            return true;
        line.push_back(c);
    }
}

} // namespace

std::optional<std::string> AskSecretAtTerminal(const std::string& prompt)
{
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios shown{};
    if (tcgetattr(fd, &shown) != 0) {
        close(fd);
        return std::nullopt;
    }
    gTerminal = fd;
    gShown = shown;
    struct sigaction put{}, before[std::size(kEnding)];
    put.sa_handler = PutBackAndEnd;
    sigemptyset(&put.sa_mask);
    for (std::size_t k = 0; k < std::size(kEnding); ++k)
        sigaction(kEnding[k], &put, &before[k]);

    termios hidden = shown;
    hidden.c_lflag &= ~tcflag_t(ECHO);
    std::string secret;
    bool read = false;
    // Echo goes off before the prompt shows: what is typed once it shows
    // is neither shown nor thrown away, what was typed before it is.
    if (tcsetattr(fd, TCSAFLUSH, &hidden) == 0) {
        if (WriteAll(fd, prompt))
            read = ReadLine(fd, secret);
        tcsetattr(fd, TCSAFLUSH, &shown);
        WriteAll(fd, "\n");
    }
    for (std::size_t k = 0; k < std::size(kEnding); ++k)
        sigaction(kEnding[k], &before[k], nullptr);
    gTerminal = -1;
    close(fd);
    std::optional<std::string> given;
    if (read)
        given = secret;
    explicit_bzero(secret.data(), secret.size());
    return given;
}

} // namespace cli
