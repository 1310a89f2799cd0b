#include "quality/manoeuvres.h"

#include <algorithm>
#include <cmath>

namespace ventrix {

namespace {

constexpr double degree = 3.14159265358979323846 / 180;

struct Vector {
    double x, y, z;
};

Vector minus(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {static_cast<double>(a[0]) - static_cast<double>(b[0]),
            static_cast<double>(a[1]) - static_cast<double>(b[1]),
            static_cast<double>(a[2]) - static_cast<double>(b[2])};
}

double dot(const Vector& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The change of the direction `d` per radian of rotation about each axis: u x d for u = y
// (pitch), x (roll) and z (yaw).
std::array<Vector, 3> rotationPatterns(const Vector& d) {
    return {Vector{d.z, 0, -d.x}, Vector{0, -d.z, d.y}, Vector{-d.y, d.x, 0}};
}

// The change per record of record i to the next (the last record keeps the one before), and
// the direction halfway, so that a stretch starts at the first record that moves. With `span`
// the change is taken from `span` records before to `span` after the next, so that the
// fluxgate's noise, which each record's change alone would show, averages out.
void changeAt(const std::vector<std::array<float, 3>>& cosines, std::size_t i, std::size_t span,
              Vector& change, Vector& middle) {
    const std::size_t to = std::min(cosines.size() - 1, i + span + 1);
    const std::size_t from = std::min(i >= span ? i - span : 0, to - 1);
    const auto& a = cosines[from];
    const auto& b = cosines[to];
    change = minus(b, a);
    const auto steps = static_cast<double>(to - from);
    change = {change.x / steps, change.y / steps, change.z / steps};
    middle = {(static_cast<double>(a[0]) + static_cast<double>(b[0])) / 2,
              (static_cast<double>(a[1]) + static_cast<double>(b[1])) / 2,
              (static_cast<double>(a[2]) + static_cast<double>(b[2])) / 2};
}

// The angle (radians) between two unit directions, from their chord.
double angleBetween(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const Vector chord = minus(a, b);
    return 2 * std::asin(std::min(1.0, std::sqrt(dot(chord, chord)) / 2));
}

// The largest angle (radians) between two of the directions [first, last]: the one farthest
// from the first, then the one farthest from that, which is the widest pair or very near it
// for the arcs and loops a manoeuvre draws.
double directionSpread(const std::vector<std::array<float, 3>>& cosines, std::size_t first,
                       std::size_t last) {
    auto farthestFrom = [&](std::size_t from, double& widest) {
        std::size_t at = from;
        widest = 0;
        for (std::size_t i = first; i <= last; ++i) {
            const double angle = angleBetween(cosines[i], cosines[from]);
            if (angle > widest) {
                widest = angle;
                at = i;
            }
        }
        return at;
    };
    double widest = 0;
    farthestFrom(farthestFrom(first, widest), widest);
    return widest;
}

// The rotation rate (radians per record) of the single rotation that best explains the change
// of record i (over `span` records either side, as changeAt): a yaw turns a steep field's
// direction by only the horizontal share of its angle, so the field's own turn would take a
// slow yaw for quiet.
double rotationRate(const std::vector<std::array<float, 3>>& cosines, std::size_t i,
                    std::size_t span) {
    Vector change, middle;
    changeAt(cosines, i, span, change, middle);
    double explained = -1, rate = std::sqrt(dot(change, change));
    for (const Vector& pattern : rotationPatterns(middle)) {
        const double norm = dot(pattern, pattern);
        if (norm > 0) {
            const double along = dot(change, pattern);
            if (along * along / norm > explained) {
                explained = along * along / norm;
                rate = std::fabs(along) / norm;
            }
        }
    }
    return rate;
}

// Decides the kind of the stretch [first, last], its changes taken over `span` records either
// side; false when nothing moved, or when several rotations at once turned the field less than
// the smallest combined manoeuvre.
bool classify(const std::vector<std::array<float, 3>>& cosines, std::size_t first, std::size_t last,
              std::size_t span, const ManoeuvreSearch& search, FoundManoeuvre& found) {
    double total = 0;
    std::array<double, 3> unexplained{};
    for (std::size_t i = first; i <= last; ++i) {
        Vector change, middle;
        changeAt(cosines, i, span, change, middle);
        const double moved = dot(change, change);
        total += moved;
        const std::array<Vector, 3> patterns = rotationPatterns(middle);
        for (std::size_t k = 0; k < 3; ++k) {
            const double norm = dot(patterns[k], patterns[k]);
            const double along = norm > 0 ? dot(change, patterns[k]) : 0;
            unexplained[k] += norm > 0 ? moved - along * along / norm : moved;
        }
    }
    const auto best = static_cast<std::size_t>(
        std::min_element(unexplained.begin(), unexplained.end()) - unexplained.begin());
    if (!(total > 0)) {
        return false;
    }
    found.firstRecord = static_cast<std::int64_t>(first);
    found.lastRecord = static_cast<std::int64_t>(last);
    if (unexplained[best] > search.mixedShare * total) {
        found.kind = ManoeuvreKind::Combined;
        found.sizeDegrees = directionSpread(cosines, first, last) / degree;
        return found.sizeDegrees >= search.smallestCombinedDegrees;
    }
    // The rotation angle about the chosen axis, summed record by record.
    double angle = 0, low = 0, high = 0;
    for (std::size_t i = first; i <= last && i + 1 < cosines.size(); ++i) {
        Vector change, middle;
        changeAt(cosines, i, 0, change, middle);
        const Vector pattern = rotationPatterns(middle)[best];
        const double norm = dot(pattern, pattern);
        if (norm > 0) {
            angle += dot(change, pattern) / norm;
            low = std::min(low, angle);
            high = std::max(high, angle);
        }
    }
    found.kind = static_cast<ManoeuvreKind>(best);
    found.sizeDegrees = (high - low) / degree;
    return true;
}

} // namespace

const char* manoeuvreName(ManoeuvreKind kind) {
    switch (kind) {
    case ManoeuvreKind::Pitch:
        return "pitch";
    case ManoeuvreKind::Roll:
        return "roll";
    case ManoeuvreKind::Yaw:
        return "yaw";
    case ManoeuvreKind::Combined:
        return "combined";
    }
    return "?";
}

std::vector<FoundManoeuvre> findManoeuvres(const std::vector<std::array<float, 3>>& cosines,
                                           const ManoeuvreSearch& search) {
    std::vector<FoundManoeuvre> found;
    const std::size_t n = cosines.size();
    if (n < 2 || !(search.rateHz > 0)) {
        return found;
    }
    // Rotation per record at the slowest rate that counts as movement.
    const double slowest = search.slowestDegrees * degree / search.rateHz;
    const auto records = [&](double seconds) {
        return static_cast<std::size_t>(std::max(0.0, std::floor(seconds * search.rateHz)));
    };
    const std::size_t pause = records(search.longestPauseSeconds);
    const std::size_t turn = records(search.longestTurnSeconds);
    const std::size_t span = static_cast<std::size_t>(
        std::max(0.0, std::round(search.smoothingSeconds * search.rateHz)));
    const auto shortest =
        static_cast<std::size_t>(std::max(1.0, std::ceil(search.shortestSeconds * search.rateHz)));
    auto movesOver = [&](std::size_t i, std::size_t over) {
        const double rate = rotationRate(cosines, i, over);
        return std::isfinite(rate) && rate >= slowest;
    };
    auto moves = [&](std::size_t i) { return movesOver(i, span); };
    // Stretches of moving records, joined across short pauses.
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t i = 0; i < n;) {
        if (!moves(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < n && j <= last + pause + 1; ++j) {
            if (moves(j)) {
                last = j;
            }
        }
        stretches.emplace_back(first, last);
        i = last + 1;
    }
    // Joined across a longer pause held away from where the stretch began: a slow manoeuvre
    // rests at each turning point, at its largest angle, while level flight between two
    // manoeuvres comes back to where the first began.
    auto departure = [&](std::size_t begin, std::size_t i) {
        return angleBetween(cosines[i], cosines[begin]);
    };
    for (std::size_t s = 0; s < stretches.size();) {
        const std::size_t first = stretches[s].first;
        std::size_t last = stretches[s].second;
        double widest = 0;
        for (std::size_t i = first; i <= last; ++i) {
            widest = std::max(widest, departure(first, i));
        }
        std::size_t next = s + 1;
        for (; next < stretches.size(); ++next) {
            const std::size_t resume = stretches[next].first;
            bool held = widest > 0 && resume - last - 1 <= turn;
            for (std::size_t i = last + 1; held && i < resume; ++i) {
                held = departure(first, i) >= widest / 2;
            }
            if (!held) {
                break;
            }
            last = stretches[next].second;
            for (std::size_t i = resume; i <= last; ++i) {
                widest = std::max(widest, departure(first, i));
            }
        }
        // The smoothed rate rises a span early and falls a span late: a manoeuvre starts and
        // ends where its own records move.
        std::size_t start = first;
        while (start < last && !movesOver(start, 0)) {
            ++start;
        }
        while (last > start && !movesOver(last, 0)) {
            --last;
        }
        FoundManoeuvre m;
        if (last - start + 1 >= shortest && classify(cosines, start, last, span, search, m)) {
            found.push_back(m);
        }
        s = next;
    }
    return found;
}

} // namespace ventrix
