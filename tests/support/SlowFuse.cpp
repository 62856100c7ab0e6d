// Serves an in-memory tree as a real FUSE mount whose replies come late, to show how callers
// behave on a slow file system. One thread reads the kernel's requests, works out each reply from
// the tree under its mutex and queues it with a due time; a second thread sends the queued replies
// once they are due. Because the reading thread doesn't sleep out the delay, waiting requests
// overlap and can be counted, or held back together in a stall. Tests fill and change the tree
// through the same mutex while the mount is live. The destructor must let go of a stall before it
// can unmount and join the threads.
#define FUSE_USE_VERSION 35
#include "support/SlowFuse.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A folder, file or link, told apart only by the type bits in mode. Children are held as inode
// numbers rather than pointers, so they stay right when the vector of nodes grows and moves.
struct Node {
    mode_t mode = 0;
    fuse_ino_t parent = FUSE_ROOT_ID;
    std::vector<std::pair<std::string, fuse_ino_t>> children; // in listing order
    std::string target;                                        // of a link
    int64_t atime = 1600000000, mtime = 1600000000;
    // How many children a listing gives before it fails with failErrno; SIZE_MAX means it doesn't
    // fail.
    std::size_t failAfter = SIZE_MAX;
    int failErrno = 0;
};

} // namespace

struct SlowFuse::Tree {
    Options options;
    // Guards the nodes, counts, queue and stall state, which the loop, the reply thread and the
    // tests share.
    mutable std::mutex mutex;
    // Signalled when a reply is queued, a stall is released or the end begins: the events that can
    // change what the reply thread should do.
    std::condition_variable changed;
    std::vector<Node> nodes; // inode n is nodes[n - 1]
    std::map<std::string, uint64_t> counts;
    // Answers waiting for their time, in the order they are due.
    std::deque<std::pair<Clock::time_point, std::function<void()>>> due;
    std::size_t stallWhenWaiting = 0; // requests waiting together that begin the stall; 0: none
    bool stalled = false;
    // Requests caught by the current stall, those that began it included.
    std::size_t held = 0;
    // The longest the queue has been, counting the request just added.
    std::size_t mostDue = 0;
    bool ending = false;

    // This and the other tree helpers down to StatOf take no lock themselves; callers hold the
    // mutex. An inode that was never given out makes at() throw.
    Node& At(fuse_ino_t ino) { return nodes.at(ino - 1); }

    fuse_ino_t Find(fuse_ino_t dir, std::string_view name) const
    {
        for (const auto& [n, ino] : nodes.at(dir - 1).children)
            if (n == name)
                return ino;
        // No node has inode 0, as numbering starts at 1, so 0 can stand for "not found".
        return 0;
    }

    // The inode at rel, made along the way as folders if made is true.
    fuse_ino_t Walk(std::string_view rel, bool make)
    {
        fuse_ino_t at = FUSE_ROOT_ID;
        while (!rel.empty()) {
            const std::size_t slash = rel.find('/');
            const std::string_view part = rel.substr(0, slash);
            rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
            // Doubled, leading and trailing slashes are skipped, so "a//b" is the same as "a/b",
            // and an empty path gives the root.
            if (part.empty())
                continue;
            fuse_ino_t next = Find(at, part);
            if (!next) {
                if (!make)
                    throw std::runtime_error("no " + std::string(part) + " in the slow file system");
                next = Add(at, part, S_IFDIR | 0755);
            }
            at = next;
        }
        return at;
    }

    fuse_ino_t Add(fuse_ino_t dir, std::string_view name, mode_t mode)
    {
        Node n;
        n.mode = mode;
        n.parent = dir;
        nodes.push_back(std::move(n));
        // The new size is the inode: with only the root present, the next node goes to nodes[1]
        // and becomes inode 2.
        const fuse_ino_t ino = nodes.size();
        // The parent is looked up only after push_back, which may have moved all the nodes; a
        // reference taken earlier could dangle.
        At(dir).children.emplace_back(std::string(name), ino);
        return ino;
    }

    // Missing parent folders are made, but the last part is added without looking for an existing
    // one. Name a folder before the things inside it: "a/b" and then "a/" would list "a" twice,
    // and Find would only reach the first.
    fuse_ino_t AddAt(std::string_view rel, mode_t mode)
    {
        const std::size_t slash = rel.rfind('/');
        const fuse_ino_t dir = slash == std::string_view::npos ? FUSE_ROOT_ID : Walk(rel.substr(0, slash), true);
        return Add(dir, slash == std::string_view::npos ? rel : rel.substr(slash + 1), mode);
    }

    struct stat StatOf(fuse_ino_t ino)
    {
        const Node& n = At(ino);
        struct stat st {};
        st.st_ino = ino;
        st.st_mode = n.mode;
        st.st_nlink = S_ISDIR(n.mode) ? 2 : 1;
        // A link's size is the length of its target; files and folders alike report 1.
        st.st_size = S_ISLNK(n.mode) ? off_t(n.target.size()) : 1;
        st.st_atim.tv_sec = n.atime;
        st.st_mtim.tv_sec = n.mtime;
        st.st_ctim.tv_sec = n.mtime;
        return st;
    }

    // Counts the request and has answer run once its delay is up, or once
    // a stall is released.
    void Answer(const char* kind, std::function<void()> answer)
    {
        std::lock_guard lock(mutex);
        ++counts[kind];
        // The delay is the same for all and the clock is read under the mutex, so appending keeps
        // the queue sorted by due time.
        due.emplace_back(Clock::now() + options.delay, std::move(answer));
        if (stalled) {
            ++held;
        } else if (stallWhenWaiting != 0 && due.size() >= stallWhenWaiting) {
            // Those waiting are held with the ones to come.
            stalled = true;
            // With stallWhenWaiting at 3, the third waiting request begins the stall with held at
            // 3, and a fourth makes it 4.
            held = due.size();
        }
        mostDue = std::max(mostDue, due.size());
        changed.notify_all();
    }

    static Tree& Of(fuse_req_t req) { return *static_cast<Tree*>(fuse_req_userdata(req)); }

    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        Tree& t = Of(req);
        fuse_entry_param e{};
        int err = 0;
        {
            std::lock_guard lock(t.mutex);
            // A parent that isn't a folder gets the same ENOENT as a missing name.
            const fuse_ino_t ino = S_ISDIR(t.At(parent).mode) ? t.Find(parent, name) : 0;
            if (!ino) {
                err = ENOENT;
            } else {
                e.ino = ino;
                e.attr = t.StatOf(ino);
                e.attr_timeout = t.options.attrTimeout;
                e.entry_timeout = t.options.entryTimeout;
            }
        }
        // Queued after the lock above is let go, since Answer takes the same mutex. The reply
        // captures copies because it runs later on the other thread.
        t.Answer("lookup", [req, e, err] {
            if (err)
                fuse_reply_err(req, err);
            else
                fuse_reply_entry(req, &e);
        });
    }

    static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
    {
        Tree& t = Of(req);
        struct stat st;
        {
            std::lock_guard lock(t.mutex);
            st = t.StatOf(ino);
        }
        const double timeout = t.options.attrTimeout;
        t.Answer("getattr", [req, st, timeout] { fuse_reply_attr(req, &st, timeout); });
    }

    static void ReadLink(fuse_req_t req, fuse_ino_t ino)
    {
        Tree& t = Of(req);
        std::string target;
        {
            std::lock_guard lock(t.mutex);
            target = t.At(ino).target;
        }
        t.Answer("readlink", [req, target] { fuse_reply_readlink(req, target.c_str()); });
    }

    static void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
    {
        Tree& t = Of(req);
        bool dir;
        {
            std::lock_guard lock(t.mutex);
            dir = S_ISDIR(t.At(ino).mode);
        }
        // Copied, as the reply is sent after this callback has returned.
        fuse_file_info info = *fi;
        t.Answer("opendir", [req, dir, info] {
            if (dir)
                fuse_reply_open(req, &info);
            else
                fuse_reply_err(req, ENOTDIR);
        });
    }

    static void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*)
    {
        Tree& t = Of(req);
        std::string buf(size, '\0');
        std::size_t used = 0;
        int err = 0;
        {
            std::lock_guard lock(t.mutex);
            const Node& n = t.At(ino);
            // Offsets 0 and 1 are "." and "..", and child k is at k + 2. With failAfter at 3,
            // offsets 0 to 4 are listed and a read from offset 5 fails, so the caller gets the
            // good entries first.
            const std::size_t end = n.failAfter == SIZE_MAX ? n.children.size() + 2 : n.failAfter + 2;
            if (std::size_t(off) >= end && n.failAfter != SIZE_MAX)
                err = n.failErrno;
            for (std::size_t i = std::size_t(off); !err && i < std::min(end, n.children.size() + 2); ++i) {
                const char* name = i == 0 ? "." : i == 1 ? ".." : n.children[i - 2].first.c_str();
                const fuse_ino_t of = i == 0 ? ino : i == 1 ? n.parent : n.children[i - 2].second;
                struct stat st {};
                st.st_ino = of;
                st.st_mode = t.At(of).mode;
                // The offset stored with an entry is where the next read resumes, hence i + 1.
                const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name, &st, off_t(i + 1));
                // The size needed is returned even when the entry doesn't fit; it is then left for
                // the next read. A read past the last child leaves the buffer empty, which tells
                // the kernel the listing is over.
                if (need > size - used)
                    break;
                used += need;
            }
        }
        buf.resize(used);
        t.Answer("readdir", [req, buf = std::move(buf), err] {
            if (err)
                fuse_reply_err(req, err);
            else
                fuse_reply_buf(req, buf.data(), buf.size());
        });
    }

    static void ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info*)
    {
        Of(req).Answer("releasedir", [req] { fuse_reply_err(req, 0); });
    }

    static void StatFs(fuse_req_t req, fuse_ino_t)
    {
        Of(req).Answer("statfs", [req] {
            struct statvfs st {};
            st.f_bsize = 4096;
            st.f_namemax = 255;
            fuse_reply_statfs(req, &st);
        });
    }

    // The kernel expects no answer to a forget, so it is neither delayed nor counted. Nodes live
    // as long as the tree, so there is nothing to free.
    static void Forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

    // Lookups and listings in one folder may be under way at once, as on a
    // network file system; the kernel would otherwise take them one by one.
    static void Init(void*, fuse_conn_info* conn)
    {
        if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
            conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    }
};

SlowFuse::SlowFuse(Options options) : options_(options), tree_(std::make_unique<Tree>())
{
    tree_->options = options;
    Node root;
    root.mode = S_IFDIR | 0755;
    // The root has to be the first node, as FUSE_ROOT_ID is 1.
    tree_->nodes.push_back(root);
    char dir[] = "/tmp/kestrova-fuse-XXXXXX";
    if (!mkdtemp(dir)) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // Set before the checks that follow, so the destructor removes the folder even when one of
    // them fails.
    mountDir_ = dir;
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = "FUSE cannot be used here (no /dev/fuse that this user may open)";
        unavailable_ = true;
        return;
    }
    static fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.init = &Tree::Init;
        o.lookup = &Tree::Lookup;
        o.forget = &Tree::Forget;
        o.getattr = &Tree::GetAttr;
        o.readlink = &Tree::ReadLink;
        o.opendir = &Tree::OpenDir;
        o.readdir = &Tree::ReadDir;
        o.releasedir = &Tree::ReleaseDir;
        o.statfs = &Tree::StatFs;
        return o;
    }();
    // Unmounted by fusermount3 should this process end without doing it.
    const char* argv[] = {"kestrova-slowfuse", "-o", "fsname=kestrova-slowfuse,subtype=slowfuse,auto_unmount"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    // The tree passed here is what Of gets back from each request.
    session_ = fuse_session_new(&args, &ops, sizeof ops, tree_.get());
    fuse_opt_free_args(&args); // the arguments it added to
    if (!session_) {
        error_ = "fuse_session_new failed";
        return;
    }
    if (fuse_session_mount(session_, mountDir_.c_str()) != 0) {
        error_ = "cannot mount FUSE on " + mountDir_;
        fuse_session_destroy(session_);
        // A null session tells the destructor that no threads were started and nothing is mounted.
        session_ = nullptr;
        return;
    }
    root_ = mountDir_ + "/";
    replies_ = std::thread([this] { Replies(); });
    loop_ = std::thread([this] { Loop(); });
}

SlowFuse::~SlowFuse()
{
    if (session_) {
        // The reply thread sends nothing during a stall and ends only with an empty queue, so
        // joining it would otherwise hang.
        Release();
        fuse_session_exit(session_);
        // Detached first, the kernel ends the connection and the loop's read
        // returns; the session's own unmount closes the descriptor, so it
        // waits until neither the loop nor the replies use it. Without the
        // right to unmount, the session's unmount is what ends the loop.
        const bool detached = umount2(mountDir_.c_str(), MNT_DETACH) == 0;
        if (!detached)
            fuse_session_unmount(session_);
        loop_.join();
        {
            std::lock_guard lock(tree_->mutex);
            // Set only after the loop has ended, when no more requests can be queued; the reply
            // thread then empties the queue and returns.
            tree_->ending = true;
        }
        tree_->changed.notify_all();
        replies_.join();
        if (detached)
            fuse_session_unmount(session_);
        fuse_session_destroy(session_);
    }
    if (!mountDir_.empty())
        rmdir(mountDir_.c_str());
}

void SlowFuse::Loop()
{
    // Handles one request at a time, so the callbacks don't run alongside each other.
    fuse_session_loop(session_);
}

void SlowFuse::Replies()
{
    Tree& t = *tree_;
    std::unique_lock lock(t.mutex);
    for (;;) {
        if (t.due.empty() || t.stalled) {
            if (t.ending && t.due.empty())
                return;
            // Any wake-up goes back to the top, where the queue, the stall and the end are checked
            // afresh.
            t.changed.wait(lock);
            continue;
        }
        const auto when = t.due.front().first;
        if (Clock::now() < when) {
            // The file system's own slowness, not a test waiting for time.
            t.changed.wait_until(lock, when);
            continue;
        }
        std::function<void()> answer = std::move(t.due.front().second);
        t.due.pop_front();
        // The reply is sent without the lock, so the loop can queue further requests meanwhile.
        lock.unlock();
        answer();
        lock.lock();
    }
}

void SlowFuse::Make(std::initializer_list<std::string_view> entries)
{
    for (std::string_view e : entries) {
        // Looked for first, so a link whose target ends in a slash is still a link: "a/l -> ../b/"
        // makes a/l with the target "../b/".
        if (const auto arrow = e.find(" -> "); arrow != std::string_view::npos)
            Link(e.substr(arrow + 4), e.substr(0, arrow));
        else if (e.ends_with('/'))
            Dir(e.substr(0, e.size() - 1));
        else
            File(e);
    }
}

void SlowFuse::Dir(std::string_view rel)
{
    std::lock_guard lock(tree_->mutex);
    tree_->AddAt(rel, S_IFDIR | 0755);
}

void SlowFuse::File(std::string_view rel)
{
    std::lock_guard lock(tree_->mutex);
    tree_->AddAt(rel, S_IFREG | 0644);
}

void SlowFuse::Link(std::string_view target, std::string_view rel)
{
    std::lock_guard lock(tree_->mutex);
    tree_->At(tree_->AddAt(rel, S_IFLNK | 0777)).target = target;
}

// Throws when rel doesn't exist. The change time follows mtime. Attributes the kernel already
// holds may be used until their attrTimeout runs out.
void SlowFuse::Times(std::string_view rel, int64_t atime, int64_t mtime)
{
    std::lock_guard lock(tree_->mutex);
    Node& n = tree_->At(tree_->Walk(rel, false));
    n.atime = atime;
    n.mtime = mtime;
}

// Only real children count towards after, not "." and "..", so 0 fails the listing right behind
// those two.
void SlowFuse::FailListing(std::string_view rel, std::size_t after, int err)
{
    std::lock_guard lock(tree_->mutex);
    Node& n = tree_->At(tree_->Walk(rel, false));
    n.failAfter = after;
    n.failErrno = err;
}

// Checked as each request arrives, so a stall begins with the next one at the earliest, even if
// enough are waiting already. Zero turns it off.
void SlowFuse::StallOnceWaiting(std::size_t waiting)
{
    std::lock_guard lock(tree_->mutex);
    tree_->stallWhenWaiting = waiting;
}

std::size_t SlowFuse::Held() const
{
    std::lock_guard lock(tree_->mutex);
    return tree_->stalled ? tree_->held : 0;
}

void SlowFuse::Release()
{
    {
        std::lock_guard lock(tree_->mutex);
        tree_->stalled = false;
        // Cleared too, so the replies about to go out can't set off a second stall; another needs
        // a new StallOnceWaiting.
        tree_->stallWhenWaiting = 0;
        tree_->held = 0;
    }
    tree_->changed.notify_all();
}

// Kinds are the names the callbacks hand to Answer, such as "lookup" or "readdir". Requests are
// counted on arrival, so those still waiting are included; an unseen kind gives 0.
uint64_t SlowFuse::Count(const std::string& kind) const
{
    std::lock_guard lock(tree_->mutex);
    auto it = tree_->counts.find(kind);
    return it == tree_->counts.end() ? 0 : it->second;
}

std::size_t SlowFuse::MostUnderWay() const
{
    std::lock_guard lock(tree_->mutex);
    return tree_->mostDue;
}

void SlowFuse::ResetCounts()
{
    std::lock_guard lock(tree_->mutex);
    tree_->counts.clear();
    // Requests still waiting aren't lost from the peak: the next arrival measures the whole queue
    // again.
    tree_->mostDue = 0;
}

} // namespace testing_support
