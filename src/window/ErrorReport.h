#pragma once
// The one top-level error report: every event handler runs inside it, so an
// error ends the handler, is shown in a modal box, and the program goes on.

#include <QString>

#include <functional>
#include <string>

namespace window {

// The caption of error boxes: the executable's file name without folder and
// extension, its first character unchanged and the rest in lower case.
QString ApplicationTitle(const QString& executablePath);

class ErrorPresenter {
public:
    virtual ~ErrorPresenter() = default;
    virtual void Show(const QString& caption, const QString& text) = 0;
};

// A modal message box with the stop icon and one OK button.
class MessageBoxPresenter : public ErrorPresenter {
public:
    void Show(const QString& caption, const QString& text) override;
};

class ErrorReport {
public:
    // The program's one report.
    static ErrorReport& Instance();

    // Runs fn; an error that leaves it is reported and goes no further.
    // Returns false when fn ended with an error.
    bool Guard(const std::function<void()>& fn) noexcept;

    // Shows one message (with the full-stop rule applied).
    void Report(const std::string& message) noexcept;

    // Replaces the presenter (tests); nullptr puts the message box back.
    void SetPresenter(ErrorPresenter* presenter) { presenter_ = presenter; }
    void SetTitle(const QString& title) { title_ = title; }
    const QString& Title() const { return title_; }

private:
    ErrorPresenter* presenter_ = nullptr;
    QString title_;
};

} // namespace window
