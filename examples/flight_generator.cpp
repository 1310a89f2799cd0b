#include "examples/flight_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>

namespace ventrix {

namespace {

constexpr double degree = 3.141592653589793 / 180;
constexpr double sampleRate = 10;  // records per second
constexpr double groundSpeed = 70; // m/s

struct Vec {
    double x, y, z;
};

// Rotates an Earth-frame vector (north, east, down) into the aircraft frame for the given
// heading, pitch and roll (radians), in that order.
Vec toAircraft(Vec v, double heading, double pitch, double roll) {
    const double ch = std::cos(heading), sh = std::sin(heading);
    Vec a{ch * v.x + sh * v.y, -sh * v.x + ch * v.y, v.z};
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    Vec b{cp * a.x - sp * a.z, a.y, sp * a.x + cp * a.z};
    const double cr = std::cos(roll), sr = std::sin(roll);
    return Vec{b.x, cr * b.y + sr * b.z, -sr * b.y + cr * b.z};
}

// The single manoeuvre (0 pitch, 1 roll, 2 yaw) flown at cycle time t, or -1.
int singleManoeuvre(double t) {
    const double phase = std::fmod(t, 40.0);
    for (int kind = 0; kind < 3; ++kind) {
        if (phase >= 10.0 * kind && phase < 10.0 * kind + 5) {
            return kind;
        }
    }
    return -1;
}

bool combinedManoeuvre(double t) {
    const double phase = std::fmod(t, 40.0);
    return phase >= 30 && phase < 35;
}

// A number in [0, 1) fixed by the flight's seed and the manoeuvre's line, cycle and kind.
double manoeuvreDraw(std::uint64_t seed, int line, double cycle, int kind) {
    std::uint64_t z = seed ^ (static_cast<std::uint64_t>(line) << 40) ^
                      (static_cast<std::uint64_t>(cycle) << 8) ^ static_cast<std::uint64_t>(kind);
    // splitmix64's finaliser: neighbouring inputs give unrelated outputs.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1p-53;
}

// One manoeuvre cycle is 40 s (times the plan's slowness): pitch, quiet, roll, quiet, yaw,
// quiet, all three, quiet. The line's factors scale the single pitch, roll and yaw, the
// manoeuvre scale all of them.
void attitude(const FlightPlan& plan, int line, double t, double& pitch, double& roll,
              double& yaw) {
    const auto& factors = plan.manoeuvreFactors[static_cast<std::size_t>(line % 4)];
    const double cycleTime = t / plan.manoeuvreSlowness;
    const double phase = std::fmod(cycleTime, 40.0);
    const double wave = std::sin(2 * 3.141592653589793 * phase / 5.0);
    pitch = roll = yaw = 0;
    const int single = singleManoeuvre(cycleTime);
    if (single == 0) {
        pitch = 5 * wave * factors[0];
    } else if (single == 1) {
        roll = 10 * wave * factors[1];
    } else if (single == 2) {
        yaw = 5 * wave * factors[2];
    } else if (phase >= 30 && phase < 35) {
        pitch = 3 * wave;
        roll = 6 * std::sin(2 * 3.141592653589793 * phase / 2.5);
        yaw = 3 * std::cos(2 * 3.141592653589793 * phase / 3.3);
    }
    if (single >= 0 && plan.amplitudeSpread != 0) {
        const double draw =
            manoeuvreDraw(plan.seed, line, std::floor(cycleTime / 40.0), single) * 2 - 1;
        const double factor = 1 + plan.amplitudeSpread * draw;
        pitch *= factor;
        roll *= factor;
        yaw *= factor;
    }
    pitch *= plan.manoeuvreScale;
    roll *= plan.manoeuvreScale;
    yaw *= plan.manoeuvreScale;
}

double modelTerms(const Coefficients& c, const float cur[3], const float prev[3]) {
    const double x = cur[0], y = cur[1], z = cur[2];
    const double dx = x - static_cast<double>(prev[0]);
    const double dy = y - static_cast<double>(prev[1]);
    const double dz = z - static_cast<double>(prev[2]);
    const double terms[16] = {x,      y,      z,      x * y,  y * y,  z * x,  z * y,  z * z,
                              dx * y, dx * z, dy * x, dy * y, dy * z, dz * x, dz * y, dz * z};
    double sum = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        sum += c[i] * terms[i];
    }
    return sum;
}

// Flies a 90-degree turn to the right from `from` (radians) in plan.turnRecords records,
// giving each record's heading (radians), bank (degrees) and altitude (metres) to `record`.
// The rate of turn builds up and dies away over the first and last fifth, and the bank is the
// one that turn rate needs at the ground speed; the altitude goes from where the line before
// ended (`lineSeconds` into its climb and descent) to where the next one starts.
template <typename Record>
void flyTurn(const FlightPlan& plan, double from, double lineSeconds, Record record) {
    const int n = plan.turnRecords;
    auto shape = [n](int i) {
        const double edge = std::max(1.0, n / 5.0);
        const double u = std::min({1.0, (i + 0.5) / edge, (n - i - 0.5) / edge});
        return std::sin(u * 3.141592653589793 / 2) * std::sin(u * 3.141592653589793 / 2);
    };
    double total = 0;
    for (int i = 0; i < n; ++i) {
        total += shape(i);
    }
    const double endAltitude = plan.altitude + 15 * std::sin(lineSeconds / 9.0);
    double turned = 0;
    for (int i = 0; i < n; ++i) {
        const double step = 90 * degree * shape(i) / total; // radians this record
        turned += step;
        const double bank = std::atan(groundSpeed * step * sampleRate / 9.81) / degree;
        const double f = (i + 1.0) / (n + 1);
        record(from + turned, bank, endAltitude + (plan.altitude - endAltitude) * f);
    }
}

} // namespace

std::vector<FlownManoeuvre> flownManoeuvres(const FlightPlan& plan, bool withCombined) {
    std::vector<FlownManoeuvre> flown;
    std::int64_t record = 0;
    for (int line = 0; line < plan.lines; ++line) {
        if (line > 0) {
            record += plan.turnRecords;
        }
        const auto& factors = plan.manoeuvreFactors[static_cast<std::size_t>(line % 4)];
        int current = -1;
        std::array<double, 3> low{}, high{};
        for (int i = 0; i < plan.recordsPerLine; ++i, ++record) {
            const double t = i / sampleRate;
            int kind = singleManoeuvre(t / plan.manoeuvreSlowness);
            if (kind >= 0 && factors[static_cast<std::size_t>(kind)] == 0) {
                kind = -1;
            }
            if (kind < 0 && withCombined && combinedManoeuvre(t / plan.manoeuvreSlowness)) {
                kind = 3;
            }
            std::array<double, 3> angles{};
            attitude(plan, line, t, angles[0], angles[1], angles[2]);
            if (kind >= 0 && kind == current) {
                flown.back().lastRecord = record;
            } else if (kind >= 0) {
                flown.push_back({kind, line, record, record, 0});
                low = high = angles;
            }
            if (kind >= 0) {
                for (std::size_t k = 0; k < 3; ++k) {
                    low[k] = std::min(low[k], angles[k]);
                    high[k] = std::max(high[k], angles[k]);
                }
                double& size = flown.back().sizeDegrees;
                size = kind < 3 ? high[static_cast<std::size_t>(kind)] -
                                      low[static_cast<std::size_t>(kind)]
                                : std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
            }
            current = kind;
        }
    }
    return flown;
}

FlightPlan sampleFlightPlan() {
    FlightPlan plan;
    plan.coefficients = {12.5,  -7.25,  30.0,  3.5,   -2.25, 1.75,   -4.5,  2.0,
                         150.0, -220.0, 310.0, -90.0, 180.0, -260.0, 120.0, 75.0};
    plan.altitudeGradient = 0.021;
    plan.eastGradient = 0.0031;
    plan.northGradient = -0.0017;
    plan.noise = 0.005;
    plan.recordsPerLine = 1500;
    plan.seed = 20261215;
    return plan;
}

std::int64_t writeCalibrationFlight(std::ostream& out, const FlightPlan& plan,
                                    std::vector<double>* noiseFreeField) {
    std::mt19937_64 random(plan.seed);
    // The turns draw their noise apart, so that the lines' noise is the same with or without them.
    std::mt19937_64 turnRandom(plan.seed ^ 0x7475726e73ULL);
    // Box-Muller on the raw generator keeps the noise identical on every standard library.
    auto gaussian = [](std::mt19937_64& source) {
        const double u1 = (static_cast<double>(source() >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(source() >> 11) * 0x1p-53;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.141592653589793 * u2);
    };
    // The fluxgate's noise comes from a generator of its own, so that the total field's noise
    // stays the same whatever the fluxgate's.
    std::mt19937_64 fluxRandom(plan.seed ^ 0x5deece66dULL);
    auto fluxGaussian = [&fluxRandom]() {
        const double u1 = (static_cast<double>(fluxRandom() >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(fluxRandom() >> 11) * 0x1p-53;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.141592653589793 * u2);
    };
    const double ci = std::cos(plan.inclination * degree);
    const Vec earth{ci * std::cos(plan.declination * degree),
                    ci * std::sin(plan.declination * degree), std::sin(plan.inclination * degree)};

    out << "/ synthetic calibration flight: total field, fluxgate X Y Z, altitude, longitude, "
           "latitude\n";
    std::int64_t lineCounter = 1;
    std::int64_t records = 0;
    bool haveBase = false;
    float baseAltitude = 0, baseLongitude = 0, baseLatitude = 0;
    double north = 0, east = 0; // metres flown from the start
    char text[256];
    float prev[3] = {0, 0, 0};
    // One record flown at `heading` (radians; `track` the direction flown, radians) with the
    // attitude in degrees, at altitude `altitude` less the pitch's climb.
    auto writeRecord = [&](double heading, double track, double pitch, double roll, double yaw,
                           double altitudeBase, bool firstOfLine, double step,
                           std::mt19937_64& noise) {
        const Vec v = toAircraft(earth, heading + yaw * degree, pitch * degree, roll * degree);
        float flux[3] = {static_cast<float>(plan.earthField * v.x),
                         static_cast<float>(plan.earthField * v.y),
                         static_cast<float>(plan.earthField * v.z)};
        if (plan.fluxgateNoise > 0) {
            for (float& f : flux) {
                f = static_cast<float>(static_cast<double>(f) +
                                       plan.fluxgateNoise * fluxGaussian());
            }
        }
        north += groundSpeed / sampleRate * std::cos(track);
        east += groundSpeed / sampleRate * std::sin(track);
        const float altitude = static_cast<float>(altitudeBase + 2 * pitch);
        const double latitude = plan.latitude + north / 111701.07212763709;
        const double longitude = plan.longitude + east / 111701.07212763709;
        if (!haveBase) {
            haveBase = true;
            baseAltitude = altitude;
            baseLongitude = static_cast<float>(longitude);
            baseLatitude = static_cast<float>(latitude);
        }
        ++lineCounter;

        // Direction cosines exactly as the reader forms them from the printed components.
        const double f0 = flux[0], f1 = flux[1], f2 = flux[2];
        const double magnitude = std::sqrt(f0 * f0 + f1 * f1 + f2 * f2);
        const float cur[3] = {static_cast<float>(f0 / magnitude),
                              static_cast<float>(f1 / magnitude),
                              static_cast<float>(f2 / magnitude)};
        if (firstOfLine) {
            prev[0] = cur[0];
            prev[1] = cur[1];
            prev[2] = cur[2];
        }
        const double eastOffset =
            (longitude - static_cast<double>(baseLongitude)) * metresPerDegree;
        const double northOffset = (latitude - static_cast<double>(baseLatitude)) * metresPerDegree;
        const double interference = modelTerms(plan.coefficients, cur, prev);
        double mag = plan.earthField + interference +
                     plan.altitudeGradient *
                         (static_cast<double>(altitude) - static_cast<double>(baseAltitude)) +
                     plan.eastGradient * eastOffset + plan.northGradient * northOffset +
                     plan.lineDrift * static_cast<double>(lineCounter);
        if (noiseFreeField != nullptr) {
            noiseFreeField->push_back(mag - interference);
        }
        if (plan.noise > 0) {
            mag += plan.noise * gaussian(noise);
        }
        mag += step;
        std::snprintf(text, sizeof text, "%.17g %.9g %.9g %.9g %.9g %.17g %.17g\n", mag,
                      static_cast<double>(flux[0]), static_cast<double>(flux[1]),
                      static_cast<double>(flux[2]), static_cast<double>(altitude), longitude,
                      latitude);
        out << text;
        ++records;
        prev[0] = cur[0];
        prev[1] = cur[1];
        prev[2] = cur[2];
    };
    const double lineSeconds = plan.recordsPerLine / sampleRate;
    for (int line = 0; line < plan.lines; ++line) {
        const double heading = (90.0 * line) * degree;
        if (line > 0 && plan.turnRecords > 0) {
            flyTurn(plan, heading - 90 * degree, lineSeconds,
                    [&](double h, double bank, double altitudeBase) {
                        writeRecord(h, h, 0, bank, 0, altitudeBase, false, 0, turnRandom);
                    });
        }
        if (plan.lineHeaders) {
            out << "Line " << 1010 + 10 * line << "\n";
            ++lineCounter;
        }
        for (int i = 0; i < plan.recordsPerLine; ++i) {
            const double t = i / sampleRate;
            double pitch, roll, yaw;
            attitude(plan, line, t, pitch, roll, yaw);
            const bool stepped = line == plan.levelStepLine && 2 * i >= plan.recordsPerLine;
            writeRecord(heading, heading, pitch, roll, yaw, plan.altitude + 15 * std::sin(t / 9.0),
                        i == 0 && (line == 0 || plan.turnRecords == 0),
                        stepped ? plan.levelStep : 0, random);
        }
    }
    return records;
}

} // namespace ventrix
