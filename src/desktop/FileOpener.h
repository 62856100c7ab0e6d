#pragma once
// Hands a file to the desktop's opener, as the file manager's "open" would.

#include <QObject>

#include <functional>
#include <string>

namespace desktop {

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Asks for target, an absolute path or a URL (never anything that could
    // pass for an option), to be opened; returns at once, without waiting
    // for or looking at the outcome.
    virtual void Open(const std::string& target) = 0;

    // Called later, from the event loop, when an opener asked for before has
    // failed, with its reason as it gave it.
    using FailureHandler = std::function<void(const std::string& reason)>;
    void SetFailureHandler(FailureHandler handler) { failed_ = std::move(handler); }

protected:
    void Failed(const std::string& reason) const
    {
        if (failed_)
            failed_(reason);
    }

private:
    FailureHandler failed_;
};

// Starts xdg-open with the target as its one argument: no shell, the bytes
// unchanged, in a session of its own. Nothing waits for it: the event loop
// watches its end and reaps it, so that no zombie is left; when it could not
// start, or ended otherwise than with 0, the failure handler is given what it
// wrote to its error output (the first 4 KB), or its exit status where it
// wrote nothing. Its error output is read to its end, also from the
// applications it leaves running with it, and dropped, so that none of them
// ever writes into a pipe nobody reads.
class XdgOpener : public QObject, public FileOpener {
    Q_OBJECT
public:
    explicit XdgOpener(std::string program = "xdg-open", QObject* parent = nullptr);
    // Openers still running are left to end on their own.
    ~XdgOpener() override;

    void Open(const std::string& target) override;
    // Openers started and not yet seen to end.
    int Running() const { return running_; }

signals:
    // An opener has ended and been reaped (after its failure, if it failed).
    void openerEnded();

private:
    class Watch;
    friend class Watch;
    // An opener is over: failed with that reason, or not when it is empty.
    void Ended(const std::string& failure);

    std::string program_;
    int running_ = 0;
};

} // namespace desktop
