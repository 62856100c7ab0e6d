// Shows the real window the way a theme the screenshots need would, for
// looking at it: a dark palette, the searching clip playing, or both.
//
//   kestrova_preview [--dark] [--searching] [--folder PATH]
//
// --folder fills the list from PATH first, as Refresh List would.

#include "DarkPalette.h"
#include "Unit1.h"

#include "window/ErrorReport.h"
#include "list/FileIcons.h"
#include "window/SearchAnimation.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    window::ErrorReport::Instance().SetTitle(QStringLiteral("Kestrova"));
    app.setWindowIcon(list::ProgramIcon());
    list::UseInstalledIconThemeIfNone();
    if (args.contains(QStringLiteral("--dark"))) {
        // Fusion draws with the palette alone, as dark desktop themes expect.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(preview::DarkPalette());
    }

    TfrmMain window;
    frmMain = &window;
    window.PlaceAtScreenCentre();
    window.show();
    const int folderAt = int(args.indexOf(QStringLiteral("--folder")));
    if (folderAt > 0 && folderAt + 1 < args.size()) {
        window.txtFolder->setText(args[folderAt + 1]);
        QTimer::singleShot(0, &window, [&window] { window.btnRefresh->click(); });
    }
    if (args.contains(QStringLiteral("--searching"))) {
        QTimer::singleShot(folderAt > 0 ? 300 : 0, &window, [&window] {
            window.animSearching->SetActive(true);
            window.animSearching->setVisible(true);
        });
    }
    app.exec();
    frmMain = nullptr;
    return 0;
}
