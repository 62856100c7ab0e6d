/*
 * Checks ignore text from its splitting into items to its effect on a search. A table drives
 * SplitIgnoreList alone; a fixture then builds a small real tree and walks it through a gate made
 * from the text, comparing the paths that survive. The last tests ask a gate about single paths
 * and count the work a search does for a file the gate rejects.
 */
#include "support/TempTree.h"

#include "scan/RowBuilder.h"
#include "scan/IgnoreList.h"
#include "scan/LocalFolders.h"

#include <gtest/gtest.h>

using namespace scan;
using namespace testing_support;

// Bars and blanks separate differently: a bar always has an item on both sides, even an empty one,
// while a run of blanks only ends an item. So "a| |b" gives an empty middle item, "  lead" gives
// no empty first one, and "|" gives two items where "" gives none.
TEST(SplitIgnoreList, SplitsAtBarsAndBlanksAndKeepsQuotedItemsWhole)
{
    struct Case {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"Music From Lounge|.nfo", {"Music", "From", "Lounge", ".nfo"}},
        {"\"Music From Lounge\"|.nfo", {"Music From Lounge", ".nfo"}},
        {"a | b", {"a", "b"}},
        {"a\t\n|  b", {"a", "b"}},
        {"a b", {"a", "b"}},
        {"|a", {"", "a"}},
        {"a||b", {"a", "", "b"}},
        {"a| |b", {"a", "", "b"}},
        {"a|", {"a", ""}},
        {"a |", {"a", ""}},
        {"|", {"", ""}},
        {"", {}},
        {"   \t ", {}},
        {"  lead", {"lead"}},
        {"\"a|b c\"", {"a|b c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\"|x", {"", "x"}},
        {"\"Lounge", {"Lounge"}},            // an unclosed quote runs to the end
        {"\"Lou\"\"nge", {"Lou\"nge"}},
        {"\"ab\"cd", {"ab", "cd"}},           // text after the closing quote starts an item
        {"pl\"ain", {"pl\"ain"}},             // a quote inside a plain item is a character
        {"a;b,c", {"a;b,c"}},
        {"caf\xc3\xa9|\xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitIgnoreList(c.text), c.items) << c.text;
}

namespace {

class WorkedExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = t / "data/";
        t.Dir("data");
        for (const char* d : {"data/Music From Lounge", "data/Docs", "data/Musical"})
            t.Dir(d);
        // Each name probes one rule: "Musical" holds "Music", "Notes from home" holds "From" in
        // another case, release.NFO holds ".nfo" in capitals, and info.txt has "nfo" without the
        // dot, so it must stay.
        for (const char* f : {"data/Music From Lounge/Intro.mp3", "data/Docs/release.NFO", "data/Docs/Notes from home.txt",
                              "data/Musical/score.pdf", "data/Docs/info.txt", "data/Docs/readme.txt"})
            t.File(f);
    }

    // A multiset makes the comparison independent of the order of the walk, yet still notices a
    // path listed twice.
    std::multiset<std::string> Listed(const std::string& walkRoot, bool ticked, const std::string& text)
    {
        const IgnoreGate gate(ticked, text);
        return PathsOf(WalkLocal(walkRoot, &gate).rows);
    }

    TempDir t;
    std::string root;
};

} // namespace

TEST_F(WorkedExample, TheDesignedTextLeavesOutPathsHoldingAnyItem)
{
    EXPECT_EQ(Listed(root, true, "Music From Lounge|.nfo"),
              (std::multiset<std::string>{"/Docs/info.txt", "/Docs/readme.txt"}));
    // Quoted, the three words are one item, so only Intro.mp3 and release.NFO go and four of the
    // six files remain.
    EXPECT_EQ(Listed(root, true, "\"Music From Lounge\"|.nfo"),
              (std::multiset<std::string>{"/Docs/info.txt", "/Docs/readme.txt", "/Docs/Notes from home.txt",
                                          "/Musical/score.pdf"}));
    EXPECT_EQ(Listed(root, false, "Music From Lounge|.nfo").size(), 6u);
    EXPECT_EQ(Listed(root, true, "").size(), 6u);
    EXPECT_EQ(Listed(root, true, " \t ").size(), 6u);
    // An empty string is found in every path, so matching these items would empty the list.
    EXPECT_EQ(Listed(root, true, "||").size(), 6u); // empty items never reject
}

TEST_F(WorkedExample, TheWholePathCountsRootIncluded)
{
    TempDir music;
    music.Dir("Music");
    music.File("Music/a.txt");
    music.Dir("Music/sub");
    music.File("Music/sub/b.txt");
    // Shown relative to the root, these paths would be /a.txt and /sub/b.txt, without "Music";
    // they go only because the gate is given the root as well.
    EXPECT_TRUE(Listed(music / "Music/", true, "Music From Lounge|.nfo").empty());
    // An item may span the separator between two names.
    EXPECT_EQ(Listed(root, true, "Docs/rea"), (std::multiset<std::string>{"/Music From Lounge/Intro.mp3",
                                                                          "/Docs/release.NFO", "/Docs/Notes from home.txt",
                                                                          "/Musical/score.pdf", "/Docs/info.txt"}));
}

TEST(IgnoreGate, FoldsOnlyAsciiLetters)
{
    const IgnoreGate accented(true, "\xc3\x89t\xc3\xa9"); // "Été"
    // The second bytes, 89 and a9, differ by 0x20, just as ASCII capitals and small letters do, so
    // folding by that bit alone would wrongly match here.
    EXPECT_FALSE(accented.IsIgnored("/d/\xc3\xa9t\xc3\xa9.txt")); // "été" in the path
    EXPECT_TRUE(accented.IsIgnored("/d/\xc3\x89T\xc3\xa9.txt"));  // "ÉTé": only T folds
    const IgnoreGate ascii(true, "REPORT");
    EXPECT_TRUE(ascii.IsIgnored("/x/Quarterly-report.pdf"));
    EXPECT_FALSE(IgnoreGate(false, "REPORT").IsIgnored("/x/report"));
}

TEST(IgnoreGate, ARejectedFileCostsNoTimesNoTypeAndNoIcon)
{
    TempDir t;
    t.File("keep.txt");
    t.File("drop.nfo");
    // Forwards to the real local source and counts the reads of times. Enter returns the inner
    // listing unwrapped, so only reads in the root are counted, which is enough for this flat
    // tree.
    struct CountingSource : FolderSource {
        LocalFolderSource local;
        int reads = 0;
        struct Listing : FolderListing {
            std::unique_ptr<FolderListing> inner;
            int& reads;
            Listing(std::unique_ptr<FolderListing> i, int& r) : inner(std::move(i)), reads(r) {}
            bool Next(FolderEntry& e) override { return inner->Next(e); }
            std::unique_ptr<FolderListing> Enter(const FolderEntry& e, const std::string& p) override
            {
                return inner->Enter(e, p);
            }
            bool ReadTimes(const FolderEntry& e, const std::string& p, FileTimes& out) override
            {
                ++reads;
                return inner->ReadTimes(e, p, out);
            }
        };
        char Separator() const override { return '/'; }
        std::unique_ptr<FolderListing> EnterRoot(const std::string& r) override
        {
            return std::make_unique<Listing>(local.EnterRoot(r), reads);
        }
    } source;
    FakeShell shell;
    CollectingSink sink;
    RowBuilder builder(t.path(), '/', shell, {}, sink);
    const IgnoreGate gate(true, ".NFO");
    WalkOptions opts;
    // The options hold only a pointer, so the gate must outlive the search.
    opts.gate = &gate;
    SearchForFiles(source, t.path(), builder, opts);
    builder.Flush();
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"look " + t / "keep.txt"}));
    // Asserted, not expected, since Caption(0) below needs a row to exist.
    ASSERT_EQ(sink.store.size(), 1u);
    EXPECT_EQ(sink.store.Caption(0), "keep.txt");
}
