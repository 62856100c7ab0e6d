#pragma once
// How two cell texts (captions, Folder cells) compare when the list is
// sorted by them.

#include <string_view>

namespace listops {

// Compares two cell texts with a-z taken as A-Z: at the first differing
// byte, the difference of the two (unsigned); else the difference of the
// lengths, so that a text sorts before a longer text it begins.
int CompareCellText(std::string_view a, std::string_view b);

} // namespace listops
