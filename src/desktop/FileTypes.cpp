#include "desktop/FileTypes.h"

#include "scan/AsciiCase.h"

#include <QFile>
#include <QMimeDatabase>

#include <fnmatch.h>

namespace desktop {

namespace {

bool EndsWithFolded(std::string_view s, std::string_view lowerSuffix)
{
    return s.size() >= lowerSuffix.size() && scan::StartsWithFolded(s.substr(s.size() - lowerSuffix.size()), lowerSuffix);
}

} // namespace

int32_t IconNames::Add(Entry entry)
{
    std::lock_guard lock(mutex_);
    // Each walk's threads look their kinds up anew: the same names keep
    // their number, and the book stays as long as the kinds there are.
    for (std::size_t k = 0; k < entries_.size(); ++k)
        if (entries_[k].iconName == entry.iconName && entries_[k].genericIconName == entry.genericIconName)
            return int32_t(k);
    entries_.push_back(std::move(entry));
    return int32_t(entries_.size() - 1);
}

std::optional<IconNames::Entry> IconNames::Find(int32_t kind) const
{
    std::lock_guard lock(mutex_);
    if (kind < 0 || std::size_t(kind) >= entries_.size())
        return std::nullopt;
    return entries_[std::size_t(kind)];
}

FileTypes::FileTypes() : FileTypes(std::make_shared<IconNames>()) {}

FileTypes::FileTypes(std::shared_ptr<IconNames> names)
    : names_(std::move(names)), twins_(std::make_shared<Twins>()), kinds_(std::make_shared<Kinds>())
{
    // Globs of the form "*.X" match a name exactly when they match its tail
    // from the first dot on, so the answer for that tail can be kept. The
    // few other globs ("makefile", "readme*", "*~") are checked per name.
    const QMimeDatabase db;
    for (const QMimeType& t : db.allMimeTypes()) {
        for (const QString& g : t.globPatterns()) {
            if (g.startsWith(QLatin1String("*.")))
                continue;
            const std::string glob = g.toStdString();
            Pattern p;
            p.glob = scan::FoldedToLower(glob);
            const auto first = glob.find_first_of("*?[");
            const auto last = glob.find_last_of("*?]");
            p.prefix = scan::FoldedToLower(glob.substr(0, first == std::string::npos ? glob.size() : first));
            p.suffix = last == std::string::npos ? std::string() : scan::FoldedToLower(glob.substr(last + 1));
            oddPatterns_.push_back(std::move(p));
        }
    }
}

FileTypes::FileTypes(GlobsOf twinOf)
    : names_(twinOf.from.names_), twins_(std::make_shared<Twins>()), kinds_(twinOf.from.kinds_),
      oddPatterns_(twinOf.from.oddPatterns_)
{
}

std::shared_ptr<FileTypes> FileTypes::ForAnotherThread() const
{
    // Each thread's at most: a few dozen.
    constexpr std::size_t kMostSpare = 64;
    std::unique_ptr<FileTypes> twin;
    {
        std::lock_guard lock(twins_->mutex);
        if (!twins_->spare.empty()) {
            twin = std::move(twins_->spare.back());
            twins_->spare.pop_back();
        }
    }
    if (!twin)
        twin.reset(new FileTypes(GlobsOf{*this}));
    std::weak_ptr<Twins> pool = twins_;
    return std::shared_ptr<FileTypes>(twin.release(), [pool](FileTypes* t) {
        std::unique_ptr<FileTypes> gone(t);
        if (const std::shared_ptr<Twins> twins = pool.lock()) {
            std::lock_guard lock(twins->mutex);
            if (twins->spare.size() < kMostSpare)
                twins->spare.push_back(std::move(gone));
        }
    });
}

bool FileTypes::MayMatchOddPattern(std::string_view name) const
{
    for (const Pattern& p : oddPatterns_) {
        if (!scan::StartsWithFolded(name, p.prefix) || !EndsWithFolded(name, p.suffix))
            continue;
        if (p.prefix.size() == p.glob.size()) // a literal name, already matched
            return true;
        if (fnmatch(p.glob.c_str(), scan::FoldedToLower(name).c_str(), 0) == 0)
            return true;
    }
    return false;
}

const FileTypes::Kind* FileTypes::LookUp(std::string_view name)
{
    static const QMimeDatabase db;
    const QString fileName = QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Only without a MIME database at all: no type, so no icon either.
    if (!type.isValid())
        return nullptr;
    const QString mime = type.name();
    {
        std::lock_guard lock(kinds_->mutex);
        if (auto it = kinds_->byMime.find(mime); it != kinds_->byMime.end())
            return &it->second;
    }
    // Read outside the lock; a twin that learnt it meanwhile wins.
    Kind kind{mime, type.comment().toStdString(), names_->Add({type.iconName(), type.genericIconName()})};
    std::lock_guard lock(kinds_->mutex);
    return &kinds_->byMime.emplace(mime, std::move(kind)).first->second;
}

const FileTypes::Kind* FileTypes::KindOfName(std::string_view name)
{
    if (MayMatchOddPattern(name))
        return LookUp(name);
    // No "*.X" glob can match a name without a dot, and no other glob matched
    // it: all such names share one answer, kept under the empty key.
    const auto dot = name.find('.');
    const std::string_view key = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (auto it = bySuffix_.find(key); it != bySuffix_.end())
        return it->second;
    const Kind* kind = LookUp(name);
    // Odd suffixes ("a.b.c.d") each make a key; keep the table bounded.
    if (bySuffix_.size() > 200000)
        bySuffix_.clear();
    bySuffix_.emplace(std::string(key), kind);
    return kind;
}

const FileTypes::Kind* FileTypes::ExecutableKind()
{
    if (executable_)
        return executable_;
    std::lock_guard lock(kinds_->mutex);
    if (!kinds_->executable) {
        static const QMimeDatabase db;
        const QString mime = QStringLiteral("application/x-executable");
        const QMimeType type = db.mimeTypeForName(mime);
        // The theme's name for it, whether or not the MIME database knows the type.
        const QString icon = QStringLiteral("application-x-executable");
        const int32_t number = names_->Add({icon, icon});
        kinds_->executable = Kind{mime, type.isValid() ? type.comment().toStdString() : std::string(), number};
    }
    executable_ = &*kinds_->executable;
    return executable_;
}

const FileTypes::Kind* FileTypes::KindOf(const scan::FileFacts& facts)
{
    const Kind* kind = KindOfName(facts.name);
    // No kind at all (no type database) stays so: the mode bits name no type.
    // Only a name that tells nothing gives way to them: a script called
    // run.sh keeps its own icon.
    if (!facts.executable || !kind || kind->mimeName != QLatin1String("application/octet-stream"))
        return kind;
    return ExecutableKind();
}

scan::FileLook FileTypes::Describe(std::string_view, const scan::FileFacts& facts)
{
    const Kind* kind = KindOf(facts);
    scan::FileLook look;
    if (facts.isLink)
        look.typeName = scan::kShortcutTypeName;
    if (!kind)
        return look;
    if (!facts.isLink)
        look.typeName = kind->comment;
    look.icon = IconReference(kind->number, false);
    look.linkIcon = IconReference(kind->number, true);
    return look;
}

} // namespace desktop
