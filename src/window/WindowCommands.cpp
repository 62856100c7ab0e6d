#include "window/WindowCommands.h"

#include "window/Accessibility.h"
#include "window/ErrorReport.h"
#include "window/InputHold.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>

namespace window {

WindowCommands::WindowCommands(QWidget* window) : QObject(window), window_(window) {}

WindowCommands::~WindowCommands()
{
    if (busyCursor_)
        QGuiApplication::restoreOverrideCursor();
}

void WindowCommands::Request(Kind kind, std::function<void()> command)
{
    if (state_ == State::Idle && waiting_.empty()) {
        Run(Command{kind, std::move(command)});
        return;
    }
    if (kind == Kind::Refresh) {
        const bool refreshWaits = std::any_of(waiting_.begin(), waiting_.end(),
                                              [](const Command& c) { return c.kind == Kind::Refresh; });
        if (refreshWaits)
            return;
    }
    waiting_.push_back(Command{kind, std::move(command)});
    RunNextLater();
}

void WindowCommands::DropWaiting()
{
    waiting_.clear();
}

void WindowCommands::Run(Command command)
{
    running_ = command.kind == Kind::Refresh ? State::Refreshing
             : command.kind == Kind::Sort    ? State::Sorting
                                             : State::Handling;
    SetState(running_);
    std::exception_ptr error;
    try {
        command.run();
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        Report(error);
    if (beside_.Running()) {
        // Over once the work beside the window is.
        running_ = State::Sorting;
        SetState(running_);
        return;
    }
    End();
}

void WindowCommands::RunBeside(std::function<void()> work, std::function<void()> then)
{
    beside_.Start(std::move(work), [this, then = std::move(then)](std::exception_ptr error) { Finished(error, then); });
}

void WindowCommands::Finished(std::exception_ptr besideError, const std::function<void()>& then)
{
    std::exception_ptr error = besideError;
    if (!error) {
        try {
            then();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error)
        Report(error);
    End();
}

void WindowCommands::Report(std::exception_ptr error)
{
    SetState(State::Reporting);
    ErrorReport::Instance().Guard([&] { std::rethrow_exception(error); });
    SetState(running_);
}

void WindowCommands::End()
{
    // Released after the error box has closed, so that what was held
    // reaches the window and not the box.
    hold_.reset();
    running_ = State::Idle;
    SetState(State::Idle);
    if (!waiting_.empty())
        RunNextLater();
}

void WindowCommands::RunNextLater()
{
    // From the event loop, after the input a hold has just handed back.
    QMetaObject::invokeMethod(this, &WindowCommands::RunNext, Qt::QueuedConnection);
}

void WindowCommands::RunNext()
{
    if (state_ != State::Idle || waiting_.empty())
        return;
    Command next = std::move(waiting_.front());
    waiting_.pop_front();
    Run(std::move(next));
}

void WindowCommands::HoldInput()
{
    if (!hold_)
        hold_ = std::make_unique<InputHold>(window_.data());
    ShowBusy();
}

void WindowCommands::SetState(State s)
{
    if (state_ == s)
        return;
    state_ = s;
    ShowBusy();
    emit stateChanged(s);
}

void WindowCommands::ShowBusy()
{
    // Not over a question or the error box, which take input of their own.
    const bool working = asking_ == 0 && (state_ == State::Refreshing || state_ == State::Sorting);
    // A screen reader hears of a whole refresh and of a sort long enough to
    // hold input; a short sort is over before anyone could ask.
    SetAccessibleBusy(window_.data(), working && (state_ == State::Refreshing || hold_));
    const bool busy = working && hold_;
    if (busy == busyCursor_)
        return;
    busyCursor_ = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

WindowCommands::Asking::Asking(WindowCommands& c) : c_(c)
{
    ++c_.asking_;
    c_.ShowBusy();
}

WindowCommands::Asking::~Asking()
{
    --c_.asking_;
    c_.ShowBusy();
}

} // namespace window
