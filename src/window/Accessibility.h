#pragma once
// What a screen reader is told where Qt's defaults fall short: a window made
// directly from QWidget, a named box of controls, and the searching clip,
// are "fillers" to Qt; a check
// box toggled through its accessible action is not clicked; a button pressed
// through it is clicked only a tenth of a second later; and nothing says
// when a window holds its input. (The file list tells its own:
// list/AccessibleFileList.)

class QWidget;

namespace window {

// Safe to call more than once; only the first call installs.
void InstallAccessibleRoles();

// Marks a window made directly from QWidget busy, or no longer, in its
// accessible state, and tells a screen reader of the change.
void SetAccessibleBusy(QWidget* window, bool busy);

} // namespace window
