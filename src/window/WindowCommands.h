#pragma once
// What the window is doing now, and the one way in for every command: a
// button, a key, an accessible action, a heading, a double-click. A command
// asked for while another runs, sorts beside the window or has its error on
// screen waits for it and runs afterwards, in order; so no command ever runs
// inside another one's event loop.

#include "window/BesideWindow.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class QWidget;

namespace window {

class InputHold;

class WindowCommands : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Refreshing, Sorting, Handling, Reporting };
    // What a command does, and so what the window is doing while it runs.
    // Refreshing waits once: a second refresh asked for meanwhile would list
    // the same tree again.
    enum class Kind { Refresh, Sort, Other };

    explicit WindowCommands(QWidget* window);
    ~WindowCommands() override;

    // Runs command now when the window is idle; otherwise once it is, after
    // those asked for before. An error that leaves it is reported.
    void Request(Kind kind, std::function<void()> command);
    // The window is going away: what waits is dropped.
    void DropWaiting();

    State Current() const { return state_; }
    std::size_t Waiting() const { return waiting_.size(); }

    // From inside a command: the window's keys and clicks wait from now
    // until the command, its work beside the window and its error box are
    // over, and then arrive in order. The pointer shows the busy cursor
    // while they wait (not over a question or the error box). The window is
    // busy to a screen reader as long (and through a whole refresh).
    void HoldInput();
    // From inside a command: runs work beside the window; the command is
    // over when then has run on the window's thread (an error from either
    // is reported).
    void RunBeside(std::function<void()> work, std::function<void()> then);

    // Keeps the busy cursor off while the user is asked something.
    class Asking {
    public:
        explicit Asking(WindowCommands& c);
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

    private:
        WindowCommands& c_;
    };

signals:
    void stateChanged(window::WindowCommands::State state);

private:
    struct Command {
        Kind kind;
        std::function<void()> run;
    };

    void Run(Command command);
    void Finished(std::exception_ptr besideError, const std::function<void()>& then);
    void Report(std::exception_ptr error);
    void End();
    void RunNextLater();
    void RunNext();
    void SetState(State s);
    void ShowBusy();

    QPointer<QWidget> window_;
    State state_ = State::Idle;
    State running_ = State::Idle; // the state of the command under way
    std::deque<Command> waiting_;
    std::unique_ptr<InputHold> hold_;
    BesideWindow beside_;
    int asking_ = 0;
    bool busyCursor_ = false;
};

} // namespace window

Q_DECLARE_METATYPE(window::WindowCommands::State)
