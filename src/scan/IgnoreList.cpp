/*
 * Splits the user's ignore text into fragments and tests file paths against them. The gate parses
 * and folds the text once, when it is built, and each test then folds the path and searches it for
 * every fragment until one matches.
 */
#include "scan/IgnoreList.h"

#include "scan/AsciiCase.h"

#include <cstring>

namespace scan {

namespace {

constexpr char kDelimiter = '|';
constexpr char kQuote = '"';

bool IsBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

} // namespace

// For example, a b|"c|d" gives the items a, b and c|d. Each round either takes characters or
// stands on a "|" that is consumed below, so the loop always ends.
std::vector<std::string> SplitIgnoreList(std::string_view text)
{
    // The text ends at its first NUL, as a C string would.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::vector<std::string> items;
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n && IsBlank(text[p]))
        ++p;
    while (p < n) {
        std::string item;
        if (text[p] == kQuote) {
            ++p;
            // A doubled quote adds one quote to the item: "a""b" gives a"b. Without a closing
            // quote the item runs to the end of the text.
            while (p < n) {
                if (text[p] == kQuote) {
                    if (p + 1 < n && text[p + 1] == kQuote) {
                        item += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p; // the closing quote
                    break;
                }
                item += text[p++];
            }
        } else {
            const std::size_t start = p;
            while (p < n && !IsBlank(text[p]) && text[p] != kDelimiter)
                ++p;
            item.assign(text.substr(start, p - start));
        }
        items.push_back(std::move(item));
        while (p < n && IsBlank(text[p]))
            ++p;
        if (p < n && text[p] == kDelimiter) {
            // A "|" at the very end has no further round to produce the empty item after it, so it
            // is added here: "a|" gives a and an empty item.
            if (p + 1 == n)
                items.emplace_back();
            ++p;
            while (p < n && IsBlank(text[p]))
                ++p;
        }
    }
    return items;
}

std::vector<std::string> FoldedItems(std::string_view text)
{
    std::vector<std::string> items;
    // Empty items must go, because memmem finds an empty fragment in any path and the gate would
    // then leave out every file.
    for (std::string& item : SplitIgnoreList(text))
        if (!item.empty())
            items.push_back(FoldedToLower(item));
    return items;
}

IgnoreGate::IgnoreGate(bool enabled, std::string_view text) : enabled_(enabled)
{
    if (!enabled_)
        return;
    items_ = FoldedItems(text);
}

bool IgnoreGate::IsIgnored(std::string_view path) const
{
    if (!enabled_ || items_.empty())
        return false;
    // Resizing keeps the capacity from earlier paths. This shared buffer is written even though
    // the method is const, so two threads must not test with one gate at once.
    folded_.resize(path.size());
    for (std::size_t i = 0; i < path.size(); ++i)
        folded_[i] = FoldToLower(path[i]);
    for (const std::string& item : items_) {
        // Matches anywhere in the path, folder names included: the item TMP leaves out
        // /home/Tmp/a.txt.
        if (memmem(folded_.data(), folded_.size(), item.data(), item.size()))
            return true;
    }
    return false;
}

} // namespace scan
