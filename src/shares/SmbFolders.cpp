#include "shares/SmbFolders.h"

#include "shares/ListerProcess.h"
#include "shares/SmbLister.h"
#include "shares/SmbPaths.h"

#include <cerrno>
#include <exception>

namespace shares {

namespace {

// A folder of a share as its listing brought it, entries and times in one
// go. Its subfolders are entered through the walk's own client context; a
// helper process enters them on a thread of the read-ahead.
class SmbListing : public scan::FolderListing {
public:
    SmbListing(std::shared_ptr<FolderLister> own, ListedFolder listed, std::string url)
        : own_(std::move(own)), listed_(std::move(listed)), url_(std::move(url))
    {
    }

    // The folder at url, listed by lister; throws when it cannot be.
    static std::unique_ptr<SmbListing> Listed(std::shared_ptr<FolderLister> own, FolderLister& lister,
                                              std::string url)
    {
        ListedFolder listed = lister.List(url);
        if (listed.error != 0)
            throw scan::InOutErrorForErrno(listed.error);
        return std::make_unique<SmbListing>(std::move(own), std::move(listed), std::move(url));
    }

    bool Next(scan::FolderEntry& e) override
    {
        const auto& entries = listed_.entries;
        if (next_ >= entries.size())
            return false;
        current_ = &entries[next_++];
        e.name = current_->name;
        e.marks = current_->marks;
        e.isLink = false;
        return true;
    }

    std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry& e, const std::string&) override
    {
        return Listed(own_, *own_, ChildUrlOf(e));
    }

    bool ReadTimes(const scan::FolderEntry& e, const std::string&, scan::FileTimes& out) override
    {
        if (!current_ || e.name.data() != current_->name.data())
            return false;
        out = current_->times;
        return true;
    }

    // Its own file id, from the "." the server lists: a folder whose id is
    // that of one on the descent is the server following a link back up.
    scan::FolderId Id() const override { return {0, listed_.fileId, listed_.fileId != 0}; }

    std::string ChildUrlOf(const scan::FolderEntry& e) const { return ChildUrl(url_, e.name, true); }
    const std::shared_ptr<FolderLister>& Own() const { return own_; }

private:
    std::shared_ptr<FolderLister> own_;
    ListedFolder listed_;
    std::string url_;
    std::size_t next_ = 0;
    const ListedFolder::Entry* current_ = nullptr;
};

// A thread of the read-ahead, with a helper process of its own.
class HelperReader : public scan::FolderReader {
public:
    explicit HelperReader(std::unique_ptr<ListerProcess> helper) : helper_(std::move(helper)) {}

    std::unique_ptr<scan::FolderListing> Enter(scan::FolderListing& parent, const scan::FolderEntry& e,
                                               const std::string&) override
    {
        const auto& folder = static_cast<const SmbListing&>(parent);
        std::string url = folder.ChildUrlOf(e);
        ListedFolder listed = helper_->List(url);
        // Whatever a helper's connection meets, the walk's own tells: a
        // server may turn the helpers away while the walk's connection
        // lists on.
        if (listed.error != 0)
            throw scan::ReaderGaveUp{std::make_exception_ptr(scan::InOutErrorForErrno(listed.error))};
        return std::make_unique<SmbListing>(folder.Own(), std::move(listed), std::move(url));
    }

    void Abort() override { helper_->Abort(); }

private:
    std::unique_ptr<ListerProcess> helper_;
};

} // namespace

ShareRefused::ShareRefused() : scan::EInOutError(5, scan::InOutMessage(5)) {}

SmbFolderSource::SmbFolderSource(std::optional<ShareRoot> share, char separator, Options options)
    : separator_(separator), share_(std::move(share)), options_(std::move(options))
{
}

std::unique_ptr<scan::FolderListing> SmbFolderSource::EnterRoot(const std::string&)
{
    const std::optional<ShareRoot>& root = share_;
    // Without a host and a share there is nothing to connect to, and no
    // browsing of the network either.
    if (!root || root->host.empty() || root->share.empty())
        throw scan::InOutErrorForErrno(ENOENT);

    ShareLogin login;
    if (options_.login)
        login = *options_.login;
    else if (!root->user.empty())
        login = ShareLogin(root->workgroup, root->user, root->password.value_or(std::string()));

    std::shared_ptr<FolderLister> own = OpenInProcessLister(login, options_.timeoutMs, options_.counts);
    if (!own)
        throw scan::InOutErrorForErrno(errno);
    const std::string url = FolderUrlOf(*root);
    ListedFolder top = own->List(url);
    if (const int err = top.error) {
        // The client gives up on a user without a password before asking
        // the server; for the user that is a refusal all the same.
        if (err == EACCES || err == EPERM || (err == EINVAL && !login.user.empty() && login.password.empty()))
            throw ShareRefused();
        throw scan::InOutErrorForErrno(err);
    }
    // The helpers log in as the root did, once it has let the walk in.
    login_ = login;
    return std::make_unique<SmbListing>(std::move(own), std::move(top), url);
}

scan::ReadAheadShape SmbFolderSource::ReadAhead() const
{
    scan::ReadAheadShape s;
    if (options_.listerProgram.empty())
        return s;
    // On a fast link a folder costs the server more than the round trips,
    // and handing listings over from helpers costs more than it saves.
    s.narrow = 0;
    s.wide = options_.listingThreads;
    s.foldersAhead = options_.foldersAhead;
    s.slowListing = std::chrono::milliseconds(options_.slowListingMs);
    s.slowPerEntry = std::chrono::microseconds(40);
    return s;
}

std::unique_ptr<scan::FolderReader> SmbFolderSource::NewReader()
{
    if (options_.listerProgram.empty())
        return nullptr;
    std::unique_ptr<ListerProcess> helper;
    {
        // Hatched where a hatchery can be had; else started from the
        // program file.
        std::lock_guard lock(hatcheryMutex_);
        if (!hatchery_)
            hatchery_ = std::make_unique<ListerHatchery>(options_.listerProgram);
        if (hatchery_->Started())
            helper = std::make_unique<ListerProcess>(*hatchery_, login_, options_.timeoutMs, options_.counts);
    }
    if (!helper || !helper->Started())
        helper = std::make_unique<ListerProcess>(options_.listerProgram, login_, options_.timeoutMs, options_.counts);
    if (!helper->Started())
        return nullptr;
    return std::make_unique<HelperReader>(std::move(helper));
}

} // namespace shares
