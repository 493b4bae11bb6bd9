// What a file-name field's text stands for when the main window reads it as a file name.
//
// The text itself when it names an existing file; the text with a trailing separator when it
// names an existing folder ('\' for a Windows-form text, '/' otherwise); else the first argument
// of the text split as a command line is split (quotes dropped), or empty when there is none.
// A typed path with blanks that names nothing is therefore judged by its first piece only,
// and a name the browse dialog put in quotes loses them.
#pragma once

#include <functional>
#include <string>

namespace ui {

using PathTest = std::function<bool(const std::string& text)>;

std::string FieldFileName(const std::string& text, const PathTest& file_exists, const PathTest& dir_exists);

}  // namespace ui
