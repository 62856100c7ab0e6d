#pragma once
// A dark palette of the kind dark desktop themes give Qt programs, for the
// preview and the tests that look at the window in it.

#include <QPalette>

namespace preview {

QPalette DarkPalette();

} // namespace preview
