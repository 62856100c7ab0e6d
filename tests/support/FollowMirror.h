#pragma once
// What a follower hands over, applied to a plain list of Rows kept by file,
// as the window's courier would apply it: for comparing with a walk.

#include "follow/Changes.h"
#include "support/TempTree.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Mirror {
public:
    // Starts from the Rows of a list.
    void Seed(const scan::RowStore& rows);
    void Apply(const follow::Changes& c);
    std::vector<RowText> Texts() const;
    bool Has(const std::string& folder, const std::string& caption) const;

    std::optional<follow::Coverage> coverage;
    bool caughtUp = false;
    std::optional<std::string> ended;
    // How many Rows came for each file (Folder cell, caption), after Seed.
    std::map<std::pair<std::string, std::string>, int> received;

private:
    std::map<std::pair<std::string, std::string>, RowText> rows_;
};

// Takes what a follower hands over into a mirror, waking on its ready call.
struct Collector {
    Collector();
    // Applies what comes until cond holds; false after a hang guard of a minute.
    bool WaitUntil(const std::function<bool()>& cond);

    std::shared_ptr<follow::ChangeQueue> queue = std::make_shared<follow::ChangeQueue>();
    std::mutex mutex;
    std::condition_variable cv;
    int ready = 0;
    Mirror mirror;
};

// Rows by folder and name, for comparing listings made in other orders.
std::vector<RowText> ByFile(std::vector<RowText> rows);

} // namespace testing_support
