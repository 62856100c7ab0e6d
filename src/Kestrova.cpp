// Kestrova Listing: starts the application and its one window.

#include "Unit1.h"

#include "follow/Follower.h"
#include "refresh/BackgroundWalk.h"
#include "window/ErrorReport.h"
#include "list/FileIcons.h"
#include "refresh/ProcessHeap.h"
#include "scan/LocalFolders.h"
#include "shares/ListerProcess.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// Every event handler runs inside the error report; this catches what a
// handler of Qt's own might still let out.
class KestrovaApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        bool result = false;
        window::ErrorReport::Instance().Guard([&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    refresh::ShareTheProcessHeap();
    // The program is also its own helper that lists folders on a share.
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    scan::RaiseOpenFileLimit();
    KestrovaApplication app(argc, argv);
    window::ErrorReport::Instance().SetTitle(window::ApplicationTitle(QApplication::applicationFilePath()));
    app.setWindowIcon(list::ProgramIcon());
    // Names the desktop entry, so the desktop matches the window to its launcher.
    app.setDesktopFileName(QStringLiteral(KESTROVA_APP_ID));
    list::UseInstalledIconThemeIfNone();

    TfrmMain window;
    frmMain = &window;
    window.PlaceAtScreenCentre();
    window.show();
    app.exec();
    frmMain = nullptr;
    // A walk still waiting on a share that does not answer, or a follower
    // on a file system that does not, must not meet the libraries'
    // teardown at exit; nothing is kept, so end here.
    if (refresh::BackgroundWalk::LeftBehind() > 0 || follow::Follower::LeftBehind() > 0) {
        std::fflush(nullptr);
        _exit(0);
    }
    return 0;
}
