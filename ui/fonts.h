// The windows' fonts by the names their layout was drawn with. Those fonts are rarely installed
// on Linux; each name gets substitutes of about the same width, so the texts keep fitting their
// places ("MS Sans Serif" is narrow; the usual fallback, DejaVu Sans, would cut off the longest
// label of the main window).
#pragma once

#include <QFont>

namespace ui {

QFont LayoutFont(const char* family, int points);

}  // namespace ui
