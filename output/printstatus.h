// The small status window of printing and report generation: a text and a
// name on its second row, "Page:" and "Line:" with their numbers on the fourth.
#pragma once

#include <string>

#include "ui/window.h"

namespace quen::output {

using ui::Window;

// Opens the status window (type "message", 5 rows by 28 columns); null when
// no window could be made (printing goes on without it).
Window* OpenPrintStatus(const char* text, const char* name);
void ShowPrintStatus(Window* w, int page, int line);
// The count of lines printed, at the place of the line number.
void ShowPrintLineCount(Window* w, int count);

// Asks for the name of the file to print to ("Print File"); false when
// cancelled.
bool AskPrintFileName(std::string* answer);

}  // namespace quen::output
