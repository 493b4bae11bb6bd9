// Dialog filters written as "Description|pattern;pattern|Description|pattern" turned into Qt's
// name filters, one per pair.
//
// The description stays what the user reads; the patterns Qt matches are appended in brackets
// with every ASCII letter folded ("*.mdb" matches "*.[mM][dD][bB]"), because the file names of
// the catalogue come from Windows, where "VELORIN.EXE" and "Velorin.exe" are the same file.
// Dialogs built with these filters hide the bracketed part (QFileDialog::HideNameFilterDetails),
// so "Textový soubor (*.txt)|*.txt" is shown as "Textový soubor (*.txt)".
#pragma once

#include <string>

#include <QStringList>

namespace ui {

QStringList ToQtNameFilters(const std::string& filter);

// "*.txt" -> "*.[tT][xX][tT]".
QString FoldPatternCase(const QString& pattern);

}  // namespace ui
