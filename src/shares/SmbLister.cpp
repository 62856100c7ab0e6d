#include "shares/SmbLister.h"

#include "scan/Listing.h"
#include "shares/SmbPaths.h"

#include <libsmbclient.h>

#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/stat.h>

namespace shares {

namespace {

constexpr uint32_t kListedMarks = scan::kMarkHidden | scan::kMarkSystem | scan::kMarkVolume | scan::kMarkFolder;

void CopyInto(char* buffer, int size, const std::string& value)
{
    if (!buffer || size <= 0)
        return;
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

scan::FileTime TimeOf(const timespec& ts, bool zeroIsAbsent)
{
    scan::FileTime t;
    t.present = !(zeroIsAbsent && ts.tv_sec == 0 && ts.tv_nsec == 0);
    t.sec = ts.tv_sec;
    t.nsec = static_cast<uint32_t>(ts.tv_nsec);
    return t;
}

// One client context. The library's state is the process's, so every call
// holds SmbClientLock(), whichever thread makes it.
class Session {
public:
    Session(ShareLogin login, SmbRequestCounts* counts) : login_(std::move(login)), counts_(counts) {}

    ~Session()
    {
        if (ctx_) {
            std::lock_guard lock(SmbClientLock());
            smbc_free_context(ctx_, 1);
        }
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False, with errno set, when no context could be made.
    bool Open(int timeoutMs)
    {
        std::lock_guard lock(SmbClientLock());
        ctx_ = smbc_new_context();
        if (!ctx_)
            return false;
        smbc_setDebug(ctx_, 0);
        smbc_setTimeout(ctx_, timeoutMs);
        // A refused login must reach the user, not turn into a guest walk.
        smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
        // With no password the library would ask winbind's credential
        // cache for one and give up; the guest has none to find.
        if (IsGuestUser(login_.user))
            smbc_setOptionUseCCache(ctx_, 0);
        smbc_setOptionUserData(ctx_, this);
        smbc_setFunctionAuthDataWithContext(ctx_, &Session::FillLogin);
        if (!smbc_init_context(ctx_)) {
            const int err = SystemErrno(errno);
            smbc_free_context(ctx_, 1);
            ctx_ = nullptr;
            errno = err;
            return false;
        }
        opendir_ = smbc_getFunctionOpendir(ctx_);
        readdir_ = smbc_getFunctionReaddirPlus(ctx_);
        readdirWithId_ = smbc_getFunctionReaddirPlus2(ctx_);
        closedir_ = smbc_getFunctionClosedir(ctx_);
        if (counts_)
            ++counts_->contexts;
        return true;
    }

    // Null with errno set when the folder cannot be listed.
    SMBCFILE* OpenFolder(const std::string& url)
    {
        std::lock_guard lock(SmbClientLock());
        if (counts_)
            ++counts_->folderOpens;
        errno = 0;
        SMBCFILE* dir = opendir_(ctx_, url.c_str());
        if (!dir)
            errno = SystemErrno(errno);
        return dir;
    }

    // The listing's next entry: marks and times as the folder listing
    // brought them, with no request to the server.
    const libsmb_file_info* NextEntry(SMBCFILE* dir)
    {
        std::lock_guard lock(SmbClientLock());
        const libsmb_file_info* info = readdir_(ctx_, dir);
        if (info && counts_)
            ++counts_->entriesRead;
        return info;
    }

    // The same, with the entry's file id in st.st_ino. It costs the library
    // a lookup of its connection (no request, but some microseconds), so it
    // is kept for the first entry of a folder, where "." tells the folder's
    // own id.
    const libsmb_file_info* NextEntryWithId(SMBCFILE* dir, struct stat& st)
    {
        std::lock_guard lock(SmbClientLock());
        const libsmb_file_info* info = readdirWithId_(ctx_, dir, &st);
        if (info && counts_)
            ++counts_->entriesRead;
        return info;
    }

    void CloseFolder(SMBCFILE* dir)
    {
        std::lock_guard lock(SmbClientLock());
        closedir_(ctx_, dir);
    }

    // The server's change notification on dir and below, until tell says
    // no more: 0 then, or the errno of what ended it.
    int Notify(SMBCFILE* dir, const std::function<void()>& watching,
               const std::function<bool(const std::vector<ShareChange>&)>& tell)
    {
        struct Call {
            const std::function<void()>& watching;
            const std::function<bool(const std::vector<ShareChange>&)>& tell;
            bool told = false;
            bool said = false;
        } call{watching, tell};
        auto cb = [](const smbc_notify_callback_action* actions, size_t n, void* data) -> int {
            auto* c = static_cast<Call*>(data);
            // The library's own pause: by the first, the server has the request.
            if (!c->said) {
                c->said = true;
                c->watching();
            }
            if (n == 0)
                return 0;
            std::vector<ShareChange> batch;
            batch.reserve(n);
            for (size_t i = 0; i < n; ++i)
                batch.push_back({actions[i].action, actions[i].filename ? actions[i].filename : ""});
            if (c->tell(batch))
                return 0;
            c->told = true;
            return 1;
        };
        constexpr uint32_t kEverything = SMBC_NOTIFY_CHANGE_FILE_NAME | SMBC_NOTIFY_CHANGE_DIR_NAME
                                       | SMBC_NOTIFY_CHANGE_ATTRIBUTES | SMBC_NOTIFY_CHANGE_SIZE
                                       | SMBC_NOTIFY_CHANGE_LAST_WRITE | SMBC_NOTIFY_CHANGE_LAST_ACCESS
                                       | SMBC_NOTIFY_CHANGE_CREATION;
        std::lock_guard lock(SmbClientLock());
        errno = 0;
        const int rc = smbc_getFunctionNotify(ctx_)(ctx_, dir, 1, kEverything, 200, cb, &call);
        if (call.told)
            return 0;
        return rc < 0 ? SystemErrno(errno) : EIO;
    }

    const ShareLogin& Login() const { return login_; }

private:
    // Called by the library for every operation, with the lock held: it
    // only copies what the session already knows.
    static void FillLogin(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* un, int unlen,
                          char* pw, int pwlen)
    {
        auto* self = static_cast<Session*>(smbc_getOptionUserData(c));
        if (!self)
            return;
        if (self->counts_)
            ++self->counts_->loginsAsked;
        if (!self->login_.workgroup.empty())
            CopyInto(wg, wglen, self->login_.workgroup);
        // An empty user and password is the anonymous login.
        CopyInto(un, unlen, self->login_.user);
        CopyInto(pw, pwlen, self->login_.password);
    }

    SMBCCTX* ctx_ = nullptr;
    smbc_opendir_fn opendir_ = nullptr;
    smbc_readdirplus_fn readdir_ = nullptr;
    smbc_readdirplus2_fn readdirWithId_ = nullptr;
    smbc_closedir_fn closedir_ = nullptr;
    ShareLogin login_;
    SmbRequestCounts* counts_;
};

// Lists folders through one session, on the thread that made it.
class SmbLister : public FolderLister {
public:
    SmbLister(ShareLogin login, SmbRequestCounts* counts) : session_(std::move(login), counts) {}
    const ShareLogin& Login() const { return session_.Login(); }

    bool Open(int timeoutMs) { return session_.Open(timeoutMs); }

    ListedFolder List(const std::string& url) override
    {
        ListedFolder out;
        SMBCFILE* dir = session_.OpenFolder(url);
        if (!dir) {
            out.error = errno;
            return out;
        }
        struct stat st {};
        const libsmb_file_info* info = session_.NextEntryWithId(dir, st);
        if (info && info->name && std::strcmp(info->name, ".") == 0)
            out.fileId = static_cast<uint64_t>(st.st_ino);
        for (; info && info->name; info = session_.NextEntry(dir)) {
            ListedFolder::Entry e;
            e.name = info->name;
            // The server's marks decide, a leading dot not at all.
            e.marks = info->attrs & kListedMarks;
            // The listing brought the times along; asking again would cost
            // a round trip per file.
            e.times.created = TimeOf(info->btime_ts, true); // 0 where the server keeps none
            e.times.modified = TimeOf(info->mtime_ts, false);
            e.times.accessed = TimeOf(info->atime_ts, false);
            out.entries.push_back(std::move(e));
        }
        session_.CloseFolder(dir);
        return out;
    }

private:
    Session session_;
};

} // namespace

int FollowShareChanges(const ShareLogin& login, int timeoutMs, const std::string& url,
                       const std::function<void()>& watching,
                       const std::function<bool(const std::vector<ShareChange>&)>& tell)
{
    Session session(login, nullptr);
    if (!session.Open(timeoutMs))
        return errno ? errno : EIO;
    SMBCFILE* dir = session.OpenFolder(url);
    if (!dir)
        return errno ? errno : EIO;
    const int err = session.Notify(dir, watching, tell);
    session.CloseFolder(dir);
    return err;
}

std::unique_ptr<FolderLister> OpenInProcessLister(const ShareLogin& login, int timeoutMs, SmbRequestCounts* counts)
{
    auto lister = std::make_unique<SmbLister>(login, counts);
    if (!lister->Open(timeoutMs))
        return nullptr;
    return lister;
}

std::mutex& SmbClientLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace shares
