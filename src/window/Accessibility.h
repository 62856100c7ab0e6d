#pragma once
// What a screen reader is told where Qt's defaults fall short: a window made
// directly from QWidget, a named box of controls, and the searching clip,
// are "fillers" to Qt; a check
// box toggled through its accessible action is not clicked; a button pressed
// through it is clicked only a tenth of a second later; and nothing says
// when a window holds its input; a menu entry's tooltip is no description. (The file list tells its own:
// list/AccessibleFileList.)

class QAction;
class QWidget;

namespace window {

// Safe to call more than once; only the first call installs.
void InstallAccessibleRoles();

// Marks a window made directly from QWidget busy, or no longer, in its
// accessible state, and tells a screen reader of the change.
void SetAccessibleBusy(QWidget* window, bool busy);

// A menu entry whose tooltip a screen reader reads as its description
// (Qt's own entries have none). Before the entry is first shown.
void DescribeByToolTip(QAction* action);
// Its text or tooltip changed: a reader that has it is told.
void TellDescriptionChanged(QAction* action);

} // namespace window
