// The error box's texts: the message as it is shown and the caption the
// program's file name gives.

#include "window/ErrorReport.h"

#include "scan/Errors.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <utility>

TEST(ReportText, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    // The last character decides. Letters, digits, slash and colon sort after the full stop (0x2E)
    // and gain one; the closing bracket (0x29), comma (0x2C) and dash (0x2D) sort before it and do
    // not. The accented ending is a byte above 0x7F, which must count as after, not as a negative
    // char.
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid filename", "Invalid filename."},
        {"I/O error 36", "I/O error 36."},
        {"ends with slash/", "ends with slash/."},
        {"ends with colon:", "ends with colon:."},
        {"Already done.", "Already done."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"trailing space ", "trailing space "},
        {"bang!", "bang!"},
        {"quote'", "quote'"},
        {"comma,", "comma,"},
        {"dash-", "dash-"},
        {"", ""},
        {"accent \xc3\xa9", "accent \xc3\xa9."},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(scan::ReportText(in), out) << in;
}

TEST(ApplicationTitle, FollowsTheExecutablesFileName)
{
    // The name is cut at its first dot, and one all in capitals keeps just the first:
    // MY.PROGRAM.EXE gives MY, then My.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Kestrova", "Kestrova"},
        {"/opt/KESTROVA", "Kestrova"},
        {"/opt/kestrova.bin", "kestrova"},
        {"/x/MY.PROGRAM.EXE", "My"},
        {"K", "K"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(window::ApplicationTitle(in), out) << in;
}

namespace {

class Recorded : public window::ErrorPresenter {
public:
    void Show(const QString&, const QString& text) override { texts.push_back(text); }
    QStringList texts;
};

} // namespace

TEST(ErrorReport, AMessageQuotingANameShowsItsBidiControls)
{
    Recorded shown;
    window::ErrorReport::Instance().SetPresenter(&shown);
    window::ErrorReport::Instance().Report("cannot open 'c\xe2\x80\xaegnp.exe'\nno application");
    // Cleared before shown goes out of scope, as the shared report object would otherwise point at
    // a destroyed local.
    window::ErrorReport::Instance().SetPresenter(nullptr);
    EXPECT_EQ(shown.texts, QStringList{"cannot open 'c<U+202E>gnp.exe'\nno application."});
}
