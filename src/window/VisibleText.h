#pragma once
// Text as the user is shown it, wherever a name or a path is shown: the
// characters that would make it read otherwise than it is written are
// shown as marks of their own. A control character would break a row or
// vanish: it is shown as its visible symbol (U+2400 on). A bidirectional
// control reorders what follows it, so that a file named "c" U+202E
// "gnp.exe" would read "cexe.png": it is shown as "<U+202E>", in ASCII,
// which every font has, no bidi rule can turn round and a screen reader
// reads out as it stands. Only the text shown changes; what is copied,
// dragged or opened keeps its bytes.

#include <QString>

namespace window {

// The text with every control character and bidi control made visible.
QString VisibleText(QString text);
// The same for a message, whose line breaks stay line breaks.
QString VisibleMessage(QString text);

} // namespace window
