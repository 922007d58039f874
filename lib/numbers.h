// The built-in family of the classes Num and To (numbers and conversions; To:Date and To:Time are with the dates).
#pragma once

#include <string>

namespace quen::lib {

// Enters the family's rows into the built-in table.
void InstallNumberBuiltins();

// Picture formatting (the work of To:Str with a format): valueText is the
// value's text with the separators of this system ("." and "," in the
// neutral form after mapping in), format the picture in the neutral form,
// base 2..36. The result is in the neutral form, before the width step.
std::string FormatPicture(const std::string& valueText, const std::string& picture, int base);

// The width step of To:Str: exactly width characters, right-aligned, a longer
// text keeps its last width characters; a width of 0 or less changes nothing.
std::string FitWidth(const std::string& text, int width);

// The number of To:Num: the kept characters of text in the given base (2..36),
// with the separators of this call; *ok is false when nothing was kept.
double ParseNumberText(const char* text, int base, char decimalSep, char thousandsSep, bool* ok);

}  // namespace quen::lib
