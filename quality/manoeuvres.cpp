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

// The change of record i to the next (the last record keeps the one before), and the
// direction halfway, so that a stretch starts at the first record that moves.
void changeAt(const std::vector<std::array<float, 3>>& cosines, std::size_t i, Vector& change,
              Vector& middle) {
    const std::size_t from = i + 1 < cosines.size() ? i : i - 1;
    change = minus(cosines[from + 1], cosines[from]);
    const auto& a = cosines[from];
    const auto& b = cosines[from + 1];
    middle = {(static_cast<double>(a[0]) + static_cast<double>(b[0])) / 2,
              (static_cast<double>(a[1]) + static_cast<double>(b[1])) / 2,
              (static_cast<double>(a[2]) + static_cast<double>(b[2])) / 2};
}

// Decides the kind of the stretch [first, last]; false when no single rotation explains it.
bool classify(const std::vector<std::array<float, 3>>& cosines, std::size_t first, std::size_t last,
              const ManoeuvreSearch& search, FoundManoeuvre& found) {
    double total = 0;
    std::array<double, 3> unexplained{};
    for (std::size_t i = first; i <= last; ++i) {
        Vector change, middle;
        changeAt(cosines, i, change, middle);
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
    if (!(total > 0) || unexplained[best] > search.mixedShare * total) {
        return false;
    }
    // The rotation angle about the chosen axis, summed record by record.
    double angle = 0, low = 0, high = 0;
    for (std::size_t i = first; i <= last && i + 1 < cosines.size(); ++i) {
        Vector change, middle;
        changeAt(cosines, i, change, middle);
        const Vector pattern = rotationPatterns(middle)[best];
        const double norm = dot(pattern, pattern);
        if (norm > 0) {
            angle += dot(change, pattern) / norm;
            low = std::min(low, angle);
            high = std::max(high, angle);
        }
    }
    found.kind = static_cast<ManoeuvreKind>(best);
    found.firstRecord = static_cast<std::int64_t>(first);
    found.lastRecord = static_cast<std::int64_t>(last);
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
    // Change of a unit vector per record at the slowest rate that counts as movement.
    const double slowest = search.slowestDegrees * degree / search.rateHz;
    const auto pause = static_cast<std::size_t>(
        std::max(0.0, std::floor(search.longestPauseSeconds * search.rateHz)));
    const auto shortest =
        static_cast<std::size_t>(std::max(1.0, std::ceil(search.shortestSeconds * search.rateHz)));
    auto moves = [&](std::size_t i) {
        Vector change, middle;
        changeAt(cosines, i, change, middle);
        const double moved = std::sqrt(dot(change, change));
        return std::isfinite(moved) && moved >= slowest;
    };
    std::size_t i = 0;
    while (i < n) {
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
        FoundManoeuvre m;
        if (last - first + 1 >= shortest && classify(cosines, first, last, search, m)) {
            found.push_back(m);
        }
        i = last + 1;
    }
    return found;
}

} // namespace ventrix
