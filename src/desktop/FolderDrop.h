#pragma once
// A folder dropped on a line edit replaces its text with the folder's path
// (or its smb:// URL). Nothing else happens: the field is only filled.
// Other drops (plain text) are left to the field itself.

#include <QObject>

class QLineEdit;

namespace desktop {

class FolderDrop : public QObject {
    Q_OBJECT
public:
    explicit FolderDrop(QLineEdit* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
};

} // namespace desktop
