#pragma once
// A window under test on Qt's offscreen platform, with the error box
// captured and the separators fixed.

#include "Unit1.h"
#include "platform/ErrorReport.h"
#include "platform/FileListModel.h"
#include "platform/FileOpener.h"
#include "platform/LocaleSeparators.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class CapturedErrors : public platform::ErrorPresenter {
public:
    void Show(const QString& caption, const QString& text) override
    {
        captions.push_back(caption);
        texts.push_back(text);
    }
    QStringList captions, texts;
};

class FixedSeparators : public platform::SeparatorSource {
public:
    scan::DateSeparators value{'/', ':'};
    scan::DateSeparators Read() override { return value; }
};

class RecordingOpener : public platform::FileOpener {
public:
    void Open(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> opened;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Types folder into the field and runs Refresh List as a click would.
    void Refresh(const std::string& folder);
    // Runs then on the window's thread once the walk's hook has counted n
    // entries in listed, however slow the refresh is to begin.
    void OnceListed(const std::atomic<int>& listed, int n, std::function<void()> then);
    // The Rows as texts, in the list's order.
    std::vector<std::vector<std::string>> RowTexts() const;

    std::unique_ptr<TfrmMain> w;
    CapturedErrors errors;
    FixedSeparators separators;
    RecordingOpener opener;
};

} // namespace testing_support
