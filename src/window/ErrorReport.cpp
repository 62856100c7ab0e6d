#include "window/ErrorReport.h"

#include "scan/Errors.h"
#include "window/VisibleText.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include <exception>

namespace window {

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const int dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void MessageBoxPresenter::Show(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

ErrorReport& ErrorReport::Instance()
{
    static ErrorReport report;
    return report;
}

bool ErrorReport::Guard(const std::function<void()>& fn) noexcept
{
    try {
        fn();
        return true;
    } catch (const std::bad_alloc&) {
        Report("Out of memory");
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("Unknown error");
    }
    return false;
}

void ErrorReport::Report(const std::string& message) noexcept
{
    try {
        // A press or drag in progress ends before the box takes over.
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        // A message may quote a name: it reads as it is written.
        const QString text = VisibleMessage(QString::fromUtf8(scan::ReportText(message)));
        static MessageBoxPresenter box;
        (presenter_ ? presenter_ : &box)->Show(title_, text);
    } catch (...) {
        // Nothing is left to report to.
    }
}

} // namespace window
