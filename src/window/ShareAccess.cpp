#include "window/ShareAccess.h"

#include "window/ShareLoginDialog.h"
#include "scan/AsciiCase.h"
#include "roots/FolderSources.h"

namespace window {

std::optional<shares::ShareLogin> LoginDialogPrompt::Ask(QWidget* parent, const shares::LoginRequest& request)
{
    ShareLoginDialog dialog(request, parent);
    return dialog.Run();
}

ShareAccess::ShareAccess() : ownPrompt_(std::make_unique<LoginDialogPrompt>()), prompt_(ownPrompt_.get()) {}

ShareAccess::~ShareAccess() = default;

void ShareAccess::SetPrompt(shares::LoginPrompt* prompt)
{
    prompt_ = prompt ? prompt : ownPrompt_.get();
}

namespace {

// The login given this run for root's share, if it may stand for the root.
std::optional<shares::ShareLogin> KeptLogin(const std::map<std::string, shares::ShareLogin>& logins,
                                            const roots::RootSpec& root)
{
    const std::optional<shares::ShareRoot>& share = root.share;
    if (!share)
        return std::nullopt;
    auto it = logins.find(shares::ShareKey(*share));
    // A root that names its user keeps it: a login for another user of
    // the same share does not stand in for it.
    if (it != logins.end() && (share->user.empty() || scan::EqualFolded(share->user, it->second.user)))
        return it->second;
    return std::nullopt;
}

} // namespace

std::unique_ptr<scan::FolderSource> ShareAccess::SourceFor(const roots::RootSpec& root) const
{
    shares::SmbFolderSource::Options options;
    // The program lists ahead of the walk through copies of itself (its
    // main runs shares::RunListerIfAsked first).
    options.listerProgram = "/proc/self/exe";
    options.login = KeptLogin(logins_, root);
    return roots::FolderSourceFor(root, options);
}

shares::ShareLogin ShareAccess::LoginFor(const roots::RootSpec& root) const
{
    if (auto kept = KeptLogin(logins_, root))
        return *kept;
    if (root.share && !root.share->user.empty())
        return shares::ShareLogin(root.share->workgroup, root.share->user, root.share->password.value_or(std::string()));
    return {};
}

bool ShareAccess::AskAfterRefusal(QWidget* parent, const roots::RootSpec& root)
{
    const std::optional<shares::ShareRoot>& share = root.share;
    if (!share)
        return false;
    const std::string key = shares::ShareKey(*share);
    shares::LoginRequest request;
    request.share = shares::ShareDisplayName(*share);
    request.userFixed = !share->user.empty();
    if (request.userFixed) {
        request.user = share->workgroup.empty() ? share->user : share->workgroup + "\\" + share->user;
    } else if (auto it = logins_.find(key); it != logins_.end()) {
        const shares::ShareLogin& old = it->second;
        request.user = old.workgroup.empty() ? old.user : old.workgroup + "\\" + old.user;
    }
    logins_.erase(key); // it was just refused
    std::optional<shares::ShareLogin> login = prompt_->Ask(parent, request);
    if (!login)
        return false;
    if (request.userFixed) {
        login->workgroup = share->workgroup;
        login->user = share->user;
    }
    logins_.insert_or_assign(key, std::move(*login));
    return true;
}

} // namespace window
