#include "shares/SmbFolders.h"

#include "shares/ListerProcess.h"
#include "shares/OrderedReadAhead.h"
#include "shares/SmbLister.h"
#include "shares/SmbPaths.h"

#include <cerrno>

namespace shares {

namespace {

class SmbListing : public scan::FolderListing {
public:
    SmbListing(std::shared_ptr<OrderedReadAhead> readAhead, std::shared_ptr<OrderedReadAhead::Folder> folder)
        : readAhead_(std::move(readAhead)), folder_(std::move(folder))
    {
    }

    bool Next(scan::FolderEntry& e) override
    {
        const auto& entries = folder_->listed.entries;
        if (next_ >= entries.size())
            return false;
        current_ = &entries[next_++];
        e.name = current_->name;
        e.marks = current_->marks;
        e.isLink = false;
        return true;
    }

    std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry&, const std::string&) override
    {
        if (!current_)
            return nullptr;
        auto child = readAhead_->Subfolder(folder_, *current_);
        if (!child)
            return nullptr;
        if (child->listed.error != 0)
            throw scan::InOutErrorForErrno(child->listed.error);
        // A folder whose own file id is that of a folder on the descent:
        // the server followed a link back up the tree.
        if (child->onDescent)
            return nullptr;
        return std::make_unique<SmbListing>(readAhead_, std::move(child));
    }

    bool ReadTimes(const scan::FolderEntry& e, const std::string&, scan::FileTimes& out) override
    {
        if (!current_ || e.name.data() != current_->name.data())
            return false;
        out = current_->times;
        return true;
    }

private:
    std::shared_ptr<OrderedReadAhead> readAhead_;
    std::shared_ptr<OrderedReadAhead::Folder> folder_;
    std::size_t next_ = 0;
    const ListedFolder::Entry* current_ = nullptr;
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

    std::unique_ptr<FolderLister> own = OpenInProcessLister(login, options_.timeoutMs, options_.counts);
    if (!own)
        throw scan::InOutErrorForErrno(errno);
    // The listing helpers log in as the root did, once it has let the walk in.
    OrderedReadAhead::MakeLister makeLister;
    if (!options_.listerProgram.empty())
        makeLister = [program = options_.listerProgram, login, timeoutMs = options_.timeoutMs,
                      counts = options_.counts]() -> std::unique_ptr<FolderLister> {
            auto lister = std::make_unique<ListerProcess>(program, login, timeoutMs, counts);
            if (!lister->Started())
                return nullptr;
            return lister;
        };
    const int threads = makeLister ? options_.listingThreads : 0;
    auto readAhead = std::make_shared<OrderedReadAhead>(std::move(own), std::move(makeLister), threads,
                                                        options_.foldersAhead,
                                                        std::chrono::milliseconds(options_.slowListingMs));
    auto top = readAhead->Root(FolderUrlOf(*root));
    if (const int err = top->listed.error) {
        // The client gives up on a user without a password before asking
        // the server; for the user that is a refusal all the same.
        if (err == EACCES || err == EPERM || (err == EINVAL && !login.user.empty() && login.password.empty()))
            throw ShareRefused();
        throw scan::InOutErrorForErrno(err);
    }
    return std::make_unique<SmbListing>(std::move(readAhead), std::move(top));
}

} // namespace shares