#include "quality/plot_labels.h"

#include <algorithm>
#include <numeric>

namespace ventrix {

std::vector<LabelPlace> placeLabels(const std::vector<LabelWish>& wishes, double start, double end,
                                    int rows, double gap) {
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
            if (!(wide <= end - start)) {
                continue;
            }
            const double centre = (w.first + w.last) / 2;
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

} // namespace ventrix
