/*
 * Works out where text goes on a plot, without drawing it. placeLabels gives each manoeuvre name a
 * row and a left end, taking the names greedily from left to right. wrapText breaks a text into
 * lines of limited width and number. The two share no state, and the widths placeLabels is given
 * must be in the same units as its axis range.
 */
#include "quality/plot_labels.h"

#include <algorithm>
#include <numeric>

namespace ventrix {

std::vector<LabelPlace> placeLabels(const std::vector<LabelWish>& wishes, double start, double end,
                                    int rows, double gap) {
    // Answers keep the order of `wishes`; only the index list is sorted, and stretches with equal
    // starts keep their given order.
    std::vector<LabelPlace> places(wishes.size());
    std::vector<std::size_t> order(wishes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&wishes](std::size_t a, std::size_t b) {
        return wishes[a].first < wishes[b].first;
    });
    // The right end of the last label in each row.
    std::vector<double> taken(static_cast<std::size_t>(std::max(rows, 0)), -INFINITY);
    for (const std::size_t i : order) {
        const LabelWish& w = wishes[i];
        for (const bool shortForm : {false, true}) {
            const double wide = shortForm ? w.wideShort : w.wide;
            // Written as a negation so that a not-a-number width is skipped too. It also keeps the
            // bounds of the clamp below in order.
            if (!(wide <= end - start)) {
                continue;
            }
            const double centre = (w.first + w.last) / 2;
            // On an axis from 0 to 100, a name 10 wide over the stretch 2 to 6 would start at -1
            // and is moved to 0. With a gap of 1, a second one over 8 to 14 would start at 6, so
            // it goes up to row 1.
            const double left = std::clamp(centre - wide / 2, start, end - wide);
            const auto row = std::find_if(taken.begin(), taken.end(),
                                          [&](double right) { return right + gap <= left; });
            if (row != taken.end()) {
                *row = left + wide;
                places[i] = {true, shortForm, left, static_cast<int>(row - taken.begin())};
                break;
            }
        }
    }
    return places;
}

std::vector<std::string> wrapText(const std::string& text, std::size_t width, std::size_t most) {
    constexpr std::size_t indent = 4;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size() && lines.size() < most) {
        const std::string lead = lines.empty() ? "" : std::string(indent, ' ');
        const std::size_t room = width > lead.size() + 1 ? width - lead.size() : 1;
        std::size_t end = text.size();
        if (text.size() - at > room) {
            // The search includes the character just past the room, so a line that fills it
            // exactly is not broken early. Without a blank after `at` the word is cut, which still
            // moves `at` forward.
            const std::size_t blank = text.rfind(' ', at + room);
            end = blank != std::string::npos && blank > at ? blank : at + room;
        }
        lines.push_back(lead + text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
    }
    if (at < text.size() && !lines.empty()) {
        std::string& last = lines.back();
        // Makes room for the dots: "alpha beta gamma" at width 10 and one line gives "alpha beta",
        // cut to "alpha b" and ended as "alpha b...".
        last.resize(width > 3 ? std::min(last.size(), width - 3) : 0);
        while (!last.empty() && last.back() == ' ') {
            last.pop_back();
        }
        last += "...";
    }
    return lines;
}

} // namespace ventrix
