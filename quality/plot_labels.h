#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace ventrix {

// A heading as the plots name it: whole degrees 000 to 359 and the nearest of N, E, S, W
// ("000 N" for 359.6); empty when `degrees` is not known. Rounding past 359.5 comes round to
// 000, as a compass reads.
inline std::string headingText(double degrees, const char* nearest) {
    if (!std::isfinite(degrees)) {
        return {};
    }
    const long whole = std::lround(degrees) % 360;
    char text[16];
    std::snprintf(text, sizeof text, "%03ld %s", whole < 0 ? whole + 360 : whole, nearest);
    return text;
}

// A manoeuvre's name to be written above its stretch, in the units of the time axis.
struct LabelWish {
    double first = 0; // where its stretch begins and ends
    double last = 0;
    double wide = 0;      // the width of the whole name
    double wideShort = 0; // the width of its short form
};

// Where a label went: its left end and row (0 the lowest), or not placed.
struct LabelPlace {
    bool placed = false;
    bool shortForm = false;
    double left = 0;
    int row = 0;
};

// Places each wish's label centred over its stretch, moved inside [start, end] so that it is
// never cut at the panel's sides, in the lowest of `rows` rows where it keeps `gap` clear of the
// labels placed before it; the short form where the whole name fits nowhere, and no label where
// neither does (the stretch's shade and the legend still tell it). Wishes are taken in order of
// their stretch's start.
std::vector<LabelPlace> placeLabels(const std::vector<LabelWish>& wishes, double start, double end,
                                    int rows, double gap);

// `text` in lines of at most `width` characters, broken at blanks, the lines after the first
// indented by four blanks; a word too long for a line is cut. At most `most` lines: the last one
// then ends in "..." where text was left out.
std::vector<std::string> wrapText(const std::string& text, std::size_t width, std::size_t most);

} // namespace ventrix
