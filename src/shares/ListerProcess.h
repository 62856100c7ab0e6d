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

namespace shares {

struct SmbRequestCounts;

constexpr const char* kListerSwitch = "--list-share-folders";

// The helper's side: answers the requests on in with listings on out until
// in ends. What main runs when it is given kListerSwitch.
int ServeFolderListings(int in, int out);

// Where main sends the helper's switch; true when it ran (and main returns).
bool RunListerIfAsked(int argc, char** argv, int& exitCode);

class ListerProcess : public FolderLister {
public:
    // Starts program with kListerSwitch and hands it login; Started() is
    // false when it could not be run.
    ListerProcess(const std::string& program, const ShareLogin& login, int timeoutMs, SmbRequestCounts* counts);
    // Ends the helper at once, whatever call it is in.
    ~ListerProcess() override;
    ListerProcess(const ListerProcess&) = delete;
    ListerProcess& operator=(const ListerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    ListedFolder List(const std::string& url) override;
    // Ends the helper, so that a List waiting on it returns.
    void Abort() override;

private:
    // After a message that did not get through whole, nothing more can be.
    void Stop();

    std::mutex mutex_; // pid_ between Abort and Stop
    pid_t pid_ = -1;
    int to_ = -1; // a socket to the helper, both ways
    SmbRequestCounts* counts_;
};

} // namespace shares
