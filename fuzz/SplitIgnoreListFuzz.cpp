// Any text splits into items; without quotes the items are exactly the runs
// between blanks and bars, as a plain tokenizer finds them.
#include "scan/IgnoreList.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool Blank(char c)
{
    return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
}

// Items of a quote-free text, from its words and the separator runs
// between them: a run of k bars holds k-1 empty items (k at the start), and
// a bar that is the very last character one more.
std::vector<std::string> PlainItems(const std::string& t)
{
    std::vector<std::string> words;
    std::vector<int> bars{0}; // bars[i]: bars in the run before word i
    std::string word;
    for (char c : t) {
        if (c == '|' || Blank(c)) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
                bars.push_back(0);
            }
            if (c == '|')
                ++bars.back();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
        bars.push_back(0);
    }
    const bool lastBar = !t.empty() && t.back() == '|';
    std::vector<std::string> items;
    if (words.empty()) {
        if (bars[0] > 0)
            items.resize(std::size_t(bars[0] + (lastBar ? 1 : 0)));
        return items;
    }
    items.resize(std::size_t(bars[0]));
    for (std::size_t i = 0; i < words.size(); ++i) {
        items.push_back(words[i]);
        const int k = bars[i + 1];
        const bool trailing = i + 1 == words.size();
        const int empties = std::max(k - 1, 0) + (trailing && k >= 1 && lastBar ? 1 : 0);
        items.resize(items.size() + std::size_t(empties));
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> items = scan::SplitIgnoreList(text);
    std::size_t total = 0;
    for (const auto& i : items)
        total += i.size();
    if (total > text.size())
        std::abort();
    if (text.find('"') == std::string::npos && text.find('\0') == std::string::npos && items != PlainItems(text))
        std::abort();
    return 0;
}
