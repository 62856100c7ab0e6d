#pragma once
// Shows a file selected in the desktop's file manager, through the
// freedesktop FileManager1 interface on the session bus.

#include <QObject>

#include <functional>
#include <string>

namespace desktop {

class FileManager : public QObject {
    Q_OBJECT
public:
    explicit FileManager(QObject* parent = nullptr) : QObject(parent) {}

    // Asks for url (file:// or smb://) to be shown selected and returns at
    // once; noAnswer runs later, on this thread, when no file manager takes
    // the call (none on the bus, no bus, an error, or no reply in time).
    void ShowItem(const std::string& url, std::function<void()> noAnswer);
};

} // namespace desktop
