#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text helpers the column header, name resolution and auto picking share.
namespace ventrix::columntext {

// ASCII lower case.
std::string lowered(std::string_view text);
// Lower case, letters and digits only: "FLUXB_X" and "flux b x" compare alike.
std::string folded(std::string_view text);
// Without blanks, tabs, CR or LF at either end.
std::string_view trimmed(std::string_view text);
// A column name without a unit in brackets or parentheses at its end: "MAG[nT]" and
// "FLUX_X (nT)" are "MAG" and "FLUX_X"; a name that is all unit stays as it is.
std::string_view stemOf(std::string_view name);
// A name or entry as a message shows it: at most shownNameBytes (not cutting a UTF-8
// character), control characters as '?', so a file's text cannot flood or drive a terminal.
std::string shown(std::string_view name);
// Words separated by blanks, tabs or CR.
std::vector<std::string> blankSeparatedWords(std::string_view line);

} // namespace ventrix::columntext
