#pragma once
// Hands a file to the desktop's opener, as the file manager's "open" would.

#include <string>
#include <vector>

namespace desktop {

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Asks for target, an absolute path or a URL (never anything that could
    // pass for an option), to be opened; returns at once, without waiting
    // for or looking at the outcome.
    virtual void Open(const std::string& target) = 0;
};

// Starts xdg-open with the target as its one argument: no shell, the bytes
// unchanged, not waited for, and no zombie left behind.
class XdgOpener : public FileOpener {
public:
    explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    void Open(const std::string& target) override;

private:
    std::string program_;
};

// Runs program with the given arguments, detached: it is reparented to init
// so that nobody has to wait for it. False when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

} // namespace desktop
