#pragma once
// Folder listings from a helper process. This libsmbclient keeps its state
// process-wide and offers no thread support (no smbc_thread_posix), so two
// threads may never be inside it at once; each listing thread of a walk
// talks to a process of its own instead, which lists with its own client
// context. The helper is the program itself, started with kListerSwitch:
// the login goes over its input, never on its command line.

#include "shares/ShareLogin.h"
#include "shares/SmbLister.h"

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace shares {

struct SmbRequestCounts;
struct ShareChange;

constexpr const char* kListerSwitch = "--list-share-folders";
constexpr const char* kChangesSwitch = "--follow-share-changes";
constexpr const char* kHatcherySwitch = "--hatch-share-listers";

// The helper's side: answers the requests on in with listings on out until
// in ends. What main runs when it is given kListerSwitch.
int ServeFolderListings(int in, int out);
// The hatchery's side: forks a listing helper for each socket that comes
// on in, until in ends. What main runs when it is given kHatcherySwitch.
int ServeHatching(int in);
// The changes helper's side: follows the folder its input names and
// writes what the server tells on out until out ends. What main runs when
// it is given kChangesSwitch.
int ServeShareChanges(int in, int out);

// Where main sends a helper's switch; true when it ran (and main returns).
bool RunListerIfAsked(int argc, char** argv, int& exitCode);

// The changes of a folder on a share and of all below it, as its server
// tells them (shares::FollowShareChanges), from a helper process: the
// program itself, started with kChangesSwitch, the login over its input.
class ShareChangeProcess {
public:
    ShareChangeProcess(const std::string& program, const ShareLogin& login, int timeoutMs, const std::string& url);
    // Ends the helper at once.
    ~ShareChangeProcess();
    ShareChangeProcess(const ShareChangeProcess&) = delete;
    ShareChangeProcess& operator=(const ShareChangeProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // What to wait on for changes.
    int Fd() const { return from_; }
    // Takes what has come, without waiting. lost is set when the server's
    // record of changes ran over or the connection went and the helper
    // follows anew: anything before may have been missed. False once the
    // helper is gone.
    bool Read(std::vector<ShareChange>& out, bool& lost);
    // The server has the helper's request: what changes from now on is told.
    bool Watching() const { return watching_; }

private:
    pid_t pid_ = -1;
    bool watching_ = false;
    int from_ = -1;
    std::string buffer_;
};

// Listing helpers started by forking a process of the program's own,
// started once: most of a helper's start is loading the program's
// libraries, which a fork spares (48 helpers started from the program file
// itself took seconds of processor time). A walk's helpers come from one;
// each ends when its socket closes, the hatchery when its own does.
class ListerHatchery {
public:
    // Starts program with kHatcherySwitch; Started() is false when it could
    // not be run.
    explicit ListerHatchery(const std::string& program);
    // Ends the hatchery at once; the helpers it hatched live on.
    ~ListerHatchery();
    ListerHatchery(const ListerHatchery&) = delete;
    ListerHatchery& operator=(const ListerHatchery&) = delete;

    bool Started() const { return pid_ > 0; }
    // A new helper: the end of a socket to it, and a descriptor of its
    // process (a pidfd) to end it by; false when none could be had. Any
    // thread, one at a time.
    bool Hatch(int& socket, int& process);

private:
    std::mutex mutex_;
    pid_t pid_ = -1;
    int to_ = -1;
};

class ListerProcess : public FolderLister {
public:
    // Starts program with kListerSwitch and hands it login; Started() is
    // false when it could not be run.
    ListerProcess(const std::string& program, const ShareLogin& login, int timeoutMs, SmbRequestCounts* counts);
    // The same, the helper hatched by hatchery.
    ListerProcess(ListerHatchery& hatchery, const ShareLogin& login, int timeoutMs, SmbRequestCounts* counts);
    // Ends the helper at once, whatever call it is in.
    ~ListerProcess() override;
    ListerProcess(const ListerProcess&) = delete;
    ListerProcess& operator=(const ListerProcess&) = delete;

    bool Started() const { return pid_ > 0 || pidfd_ >= 0; }
    // The helper's process, for a look at what it costs.
    pid_t Pid() const;
    ListedFolder List(const std::string& url) override;
    // Ends the helper, so that a List waiting on it returns.
    void Abort() override;

private:
    // After a message that did not get through whole, nothing more can be.
    void Stop();

    // Sends the login; false, with the helper ended, when it did not go.
    bool SendLogin(const ShareLogin& login, int timeoutMs);
    void Kill();

    std::mutex mutex_; // pid_ and pidfd_ between Abort and Stop
    pid_t pid_ = -1;   // a helper of this process's own, reaped here
    int pidfd_ = -1;   // a hatched helper, which the hatchery reaps
    int to_ = -1;      // a socket to the helper, both ways
    SmbRequestCounts* counts_;
};

} // namespace shares
