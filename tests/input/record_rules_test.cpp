#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "input/record_reader.h"
#include "support/temp_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::TempFile;

// One record of a smooth flight: the field rises 0.5 nT a record, the fluxgate turns 0.5
// degrees a record about the vertical, the aircraft moves about 6 m a record.
struct Values {
    double mag, x, y, z;
    double altitude = 3000, longitude, latitude = 60.2;
};

Values smooth(int i) {
    const double a = (10 + 0.5 * i) * 3.14159265358979 / 180;
    return {50000 + 0.5 * i,
            15000 * std::cos(a),
            15000 * std::sin(a),
            47700,
            3000,
            24.5 + 1e-4 * i,
            60.2};
}

std::string line(const Values& v, bool mapped) {
    char text[256];
    // The mapped file puts a time column first, which no value is read from.
    std::snprintf(text, sizeof text, "%s%.17g %.9g %.9g %.9g %.9g %.17g %.17g\n",
                  mapped ? "12.5 " : "", v.mag, v.x, v.y, v.z, v.altitude, v.longitude, v.latitude);
    return text;
}

// What a read of a whole file gave: the physical lines delivered and those told set aside.
struct Outcome {
    std::vector<std::int64_t> delivered;
    std::vector<std::int64_t> setAside;
    std::set<std::int64_t> opened; // delivered as the first record of a stretch
    RecordRuleCounts counts;
};

Outcome readAll(const std::string& text, const RecordChecks& checks, bool mapped) {
    TempFile file(text);
    SurveyFile survey;
    EXPECT_EQ(survey.open(file.path()), 0);
    ReaderState reader;
    RunTotals totals;
    LineTable lines;
    ColumnMap map;
    map.active = true;
    map.valueField = {1, 2, 3, 4, 5, 6, 7};
    MappedReader columns(map);
    if (mapped) {
        reader.mapped = &columns;
    }
    reader.checks = &checks;
    Outcome out;
    reader.onSetAside = [&](std::int64_t at) { out.setAside.push_back(at); };
    RecordSource source{survey, reader, totals, lines};
    DesignRow row;
    for (ReadStatus s = readRecord(source, row); s != ReadStatus::EndOfInput;
         s = readRecord(source, row)) {
        if (s == ReadStatus::RowReady || s == ReadStatus::FirstAfterBreak) {
            out.delivered.push_back(reader.deliveredLine);
        }
        if (s == ReadStatus::FirstAfterBreak) {
            out.opened.insert(reader.deliveredLine);
        }
    }
    out.counts = totals.notices.rules;
    return out;
}

std::set<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::set<std::int64_t> s;
    for (std::int64_t i = first; i <= last; ++i) {
        s.insert(i);
    }
    return s;
}

std::set<std::int64_t> merged(std::set<std::int64_t> a, const std::set<std::int64_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// A file of 400 smooth records after a header line; record i on physical line i + 2.
constexpr int recordCount = 400;
constexpr std::int64_t lineOf(int i) {
    return i + 2;
}

struct Damage {
    const char* name;
    std::function<void(std::vector<Values>&)> change;
    std::set<std::int64_t> setAside; // physical lines
    RuleCount RecordRuleCounts::*rule;
    std::int64_t ruleCount; // records the rule counts
};

void shift(std::vector<Values>& v, int first, int count, double by) {
    for (int i = first; i < first + count; ++i) {
        v[static_cast<std::size_t>(i)].mag += by;
    }
}

// clang-format off
const Damage damages[] = {
    {"one spike", [](auto& v) { shift(v, 30, 1, 100); }, {lineOf(30)}, &RecordRuleCounts::spikes, 1},
    {"burst of five", [](auto& v) { shift(v, 30, 5, 100); }, range(lineOf(30), lineOf(34)), &RecordRuleCounts::spikes, 5},
    {"six is a level change", [](auto& v) { shift(v, 30, 6, 100); }, {}, &RecordRuleCounts::spikes, 0},
    {"burst at the limit", [](auto& v) { shift(v, 30, 3, 20); }, {}, &RecordRuleCounts::spikes, 0},
    {"burst just above it", [](auto& v) { shift(v, 30, 3, 20.001); }, range(lineOf(30), lineOf(32)), &RecordRuleCounts::spikes, 3},
    {"burst at the end of the file", [](auto& v) { shift(v, recordCount - 3, 3, 100); }, {}, &RecordRuleCounts::spikes, 0},
    {"zero axis", [](auto& v) { v[40].y = 0; }, {lineOf(40)}, &RecordRuleCounts::zeroAxes, 1},
    {"fluxgate 26 % long", [](auto& v) { v[45].x *= 1.26; v[45].y *= 1.26; v[45].z *= 1.26; }, {lineOf(45)}, &RecordRuleCounts::fluxgateOutOfBand, 1},
    {"fluxgate 24 % long", [](auto& v) { v[45].x *= 1.24; v[45].y *= 1.24; v[45].z *= 1.24; }, {}, &RecordRuleCounts::fluxgateOutOfBand, 0},
    {"stuck beyond the limit", [](auto& v) { for (int i = 11; i <= 100; ++i) { v[i].x = v[10].x; v[i].y = v[10].y; v[i].z = v[10].z; } }, range(lineOf(11), lineOf(101)), &RecordRuleCounts::stuckFluxgate, 90},
    {"stuck up to the limit", [](auto& v) { for (int i = 11; i <= 90; ++i) { v[i].x = v[10].x; v[i].y = v[10].y; v[i].z = v[10].z; } }, {lineOf(91)}, &RecordRuleCounts::stuckFluxgate, 0},
    {"one record's X flipped", [](auto& v) { v[50].x = -v[50].x; }, {lineOf(50), lineOf(51)}, &RecordRuleCounts::attitudeSteps, 2},
    {"X flipped for 200 records", [](auto& v) { for (int i = 50; i < 250; ++i) { v[i].x = -v[i].x; } }, range(lineOf(50), lineOf(250)), &RecordRuleCounts::attitudeSteps, 201},
    {"Z in other units", [](auto& v) { v[60].z /= 1000; }, {lineOf(60)}, &RecordRuleCounts::fluxgateOutOfBand, 1},
};
// clang-format on

// Every record is delivered or told set aside exactly once, deliveries in file order, on
// both read paths; the damaged records are the ones set aside, by the rule that owns them.
// A stuck run ends with a step back to the turning fluxgate, set aside as such.
TEST(RecordRules, SetAsideTheDamageAndTellEveryRecordOnce) {
    for (const Damage& d : damages) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (mapped ? ", named columns" : ", seven columns"));
            std::vector<Values> v;
            for (int i = 0; i < recordCount; ++i) {
                v.push_back(smooth(i));
            }
            d.change(v);
            std::string text = mapped ? "/ TIME MAG X Y Z ALT LON LAT\n" : "Line 10\n";
            for (const Values& r : v) {
                text += line(r, mapped);
            }
            // The band is off by default (a fluxgate in other units is no fault): on here, and the
            // stuck limit within the table's records.
            RecordChecks checks;
            checks.fluxgateBand = 0.25;
            checks.stuckRecords = 80; // a limit the table's 300 records can pass
            checks.turn = 0;          // the smooth flight turns 5 degrees a second throughout
            const Outcome got = readAll(text, checks, mapped);
            EXPECT_TRUE(std::is_sorted(got.delivered.begin(), got.delivered.end()));
            std::multiset<std::int64_t> told(got.delivered.begin(), got.delivered.end());
            told.insert(got.setAside.begin(), got.setAside.end());
            const std::set<std::int64_t> every = range(lineOf(0), lineOf(recordCount - 1));
            EXPECT_EQ(told, std::multiset<std::int64_t>(every.begin(), every.end()));
            EXPECT_EQ(std::set<std::int64_t>(got.setAside.begin(), got.setAside.end()), d.setAside);
            EXPECT_EQ((got.counts.*d.rule).count, d.ruleCount);
        }
    }
}

// The edges of the checks on two records: at the limit a record is kept, just past it not.
TEST(RecordRules, LimitsHoldAtTheirEdge) {
    RecordChecks checks;
    SurveySample a;
    a.mag = 50000;
    a.latitude = 60;
    const auto at = [&](double mag, double lon, double lat, double fromLon = 0) {
        SurveySample from = a;
        from.longitude = fromLon;
        SurveySample to = a;
        to.mag = mag;
        to.longitude = lon;
        to.latitude = lat;
        return stepTooLarge(from, to, checks);
    };
    // 1 km east at 60 degrees is 2 km of longitude's degrees at the equator.
    const double km = 1000 / metresPerDegree;
    EXPECT_FALSE(at(52000, 0, 60));
    EXPECT_TRUE(at(52000.001, 0, 60));
    EXPECT_FALSE(at(50000, 0, 60 + 0.999 * km));
    EXPECT_TRUE(at(50000, 0, 60 + 1.001 * km));
    // Across +-180 and across 0/360 the short way round, in both directions.
    EXPECT_FALSE(at(50000, -179.9999, 60, 179.9999));
    EXPECT_FALSE(at(50000, 179.9999, 60, -179.9999));
    EXPECT_FALSE(at(50000, 0.0001, 60, 359.9999));
    EXPECT_TRUE(at(50000, -179.99, 60, 179.99));
    // East at 60 degrees a degree of longitude is half as long.
    EXPECT_FALSE(at(50000, 1.99 * km, 60));
    EXPECT_TRUE(at(50000, 2.01 * km, 60));
}

TEST(RecordRules, AttitudeStepAtItsEdge) {
    SurveySample from;
    from.fluxX = 1;
    SurveySample to;
    const double angle = 4 * 3.14159265358979 / 180;
    to.fluxX = static_cast<float>(std::cos(angle));
    to.fluxY = static_cast<float>(std::sin(angle));
    const double dot = static_cast<double>(to.fluxX);
    const double turned = std::acos(dot) * 180 / 3.14159265358979;
    RecordChecks checks;
    checks.attitudeStep = turned * (1 + 1e-6);
    EXPECT_FALSE(attitudeStepTooLarge(from, to, attitudeStepCosine(checks)));
    checks.attitudeStep = turned * (1 - 1e-6);
    EXPECT_TRUE(attitudeStepTooLarge(from, to, attitudeStepCosine(checks)));
    checks.attitudeStep = 0;
    EXPECT_FALSE(attitudeStepTooLarge(from, SurveySample{}, attitudeStepCosine(checks)));
}

// A straight and level flight of 1,000 records: the fluxgate's horizontal part points 10
// degrees off the nose, with a wobble of a few thousandths of a degree (a real sensor's noise;
// a quiet stretch all the same), the total field within 0.012 nT of 50,000 nT.
constexpr int straightCount = 1000;
Values straight(int i, double headingDegrees = 0) {
    const double a = (10 + headingDegrees) * 3.14159265358979 / 180;
    const double wobble = 0.02 * ((i * 7) % 5);
    return {50000 + 0.002 * ((i * 3) % 7),
            15000 * std::cos(a) + wobble,
            15000 * std::sin(a) - wobble,
            47700,
            3000,
            24.5 + 1e-4 * i,
            60.2};
}

// Turns the flight from record `first` at `rate` degrees a record until it has turned by
// `degrees`, then holds the new heading.
std::function<Values(int)> turning(int first, double rate, double degrees) {
    return [=](int i) {
        const double turned = std::clamp((i - first) * rate, 0.0, std::fabs(degrees));
        return straight(i, degrees < 0 ? -turned : turned);
    };
}

// A roll of `amplitude` degrees each way over `period` records, every 2 `period` records: the
// fluxgate turns about the fore-aft axis, which in this steep field (72.5 degrees) moves the
// heading of its horizontal part by three times the roll.
Values rolling(int i, double amplitude, int period) {
    const double phase = static_cast<double>(i % (2 * period)) / period;
    const double roll =
        phase < 1 ? amplitude * std::sin(2 * 3.14159265358979 * phase) * 3.14159265358979 / 180 : 0;
    Values v = straight(i);
    const double y = v.y, z = v.z;
    v.y = std::cos(roll) * y - std::sin(roll) * z;
    v.z = std::sin(roll) * y + std::cos(roll) * z;
    return v;
}

// A yaw of `amplitude` degrees each way, 50 records a period, every 200 records.
Values yawing(int i, double amplitude) {
    const double phase = (i % 200) / 50.0;
    const double yaw = phase < 1 ? amplitude * std::sin(2 * 3.14159265358979 * phase) : 0;
    return straight(i, yaw);
}

// The field `by` nT higher from record `from` on, with the fluxgate swinging 3 degrees each
// way over `swing` records before it (a manoeuvre across the step; 0: none).
std::function<Values(int)> stepped(int from, double by, int swing = 0) {
    return [=](int i) {
        const bool swung = i >= from - swing / 2 && i < from + swing / 2;
        Values v = straight(i, swung ? 3 * std::sin(2 * 3.14159265358979 * (i - from) / swing) : 0);
        v.mag += i >= from ? by : 0;
        return v;
    };
}

struct TurnOrStep {
    const char* name;
    std::function<Values(int)> flight;
    std::set<std::int64_t> mustSetAside; // physical lines
    std::set<std::int64_t> mustKeep;     // physical lines delivered
    // Delivered as the first record of a stretch (for a turn: the first and one after the turn).
    std::set<std::int64_t> opened;
    RuleCount RecordRuleCounts::*rule;
    bool fires;
};

std::set<std::int64_t> lines(int first, int last) {
    return range(lineOf(first), lineOf(last));
}

// clang-format off
const TurnOrStep turnsAndSteps[] = {
    {"standard-rate turn", turning(300, 0.3, 90), lines(320, 599), merged(lines(0, 279), lines(800, 999)), {}, &RecordRuleCounts::turns, true},
    {"turn to the left", turning(300, 0.3, -90), lines(320, 599), merged(lines(0, 279), lines(800, 999)), {}, &RecordRuleCounts::turns, true},
    // An 8 degree tilt accounts for 26.9 degrees of heading in this field: 20 beyond it fires.
    {"heading moved 47.4 degrees", turning(300, 10, 47.4), lines(301, 304), merged(lines(0, 289), lines(500, 999)), {}, &RecordRuleCounts::turns, true},
    {"heading moved 46.4 degrees", turning(300, 10, 46.4), {}, lines(0, 999), {}, &RecordRuleCounts::turns, false},
    {"yaws of 10 degrees", [](int i) { return yawing(i, 10); }, {}, lines(0, 999), {}, &RecordRuleCounts::turns, false},
    {"slow rolls of 12 degrees", [](int i) { return rolling(i, 12, 100); }, {}, lines(0, 999), {}, &RecordRuleCounts::turns, false},
    {"step of 5.5 nT", stepped(500, 5.5), {}, lines(0, 999), {lineOf(0), lineOf(500)}, &RecordRuleCounts::levelSteps, true},
    {"step of -5.5 nT", stepped(500, -5.5), {}, lines(0, 999), {lineOf(0), lineOf(500)}, &RecordRuleCounts::levelSteps, true},
    {"step of 4.5 nT", stepped(500, 4.5), {}, lines(0, 999), {lineOf(0)}, &RecordRuleCounts::levelSteps, false},
    {"step inside a manoeuvre", stepped(500, 10, 40), lines(481, 519), merged(lines(0, 480), lines(520, 999)), {lineOf(0), lineOf(520)}, &RecordRuleCounts::levelSteps, true},
    {"spike of 100 nT", stepped(500, 0), {lineOf(600)}, merged(lines(0, 599), lines(601, 999)), {lineOf(0), lineOf(601)}, &RecordRuleCounts::levelSteps, false},
};
// clang-format on

// The turn and level-step rules on both read paths: every record delivered or told set aside
// exactly once, in file order; a turn's records set aside from where it has turned a quarter
// of the limit (5 degrees: a gradual turn's first seconds look straight) and the straight
// flight around it kept; a slow roll, which moves the heading of a steep field as much as a
// turn, is no turn; a step starting a new stretch at its first record, or after the
// manoeuvre it was flown in; each threshold holds at its edge (20 degrees beyond what a tilt
// accounts for, 5 nT).
TEST(RecordRules, TurnsAndLevelStepsKeepTheDeliveryContract) {
    for (const TurnOrStep& c : turnsAndSteps) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mapped ? ", named columns" : ", seven columns"));
            std::string text = mapped ? "/ TIME MAG X Y Z ALT LON LAT\n" : "Line 10\n";
            for (int i = 0; i < straightCount; ++i) {
                Values v = c.flight(i);
                if (std::string(c.name) == "spike of 100 nT" && i == 600) {
                    v.mag += 100;
                }
                text += line(v, mapped);
            }
            RecordChecks checks; // the turn rule as by default; the level rule off unless asked
            checks.levelStep = 5;
            const Outcome got = readAll(text, checks, mapped);
            EXPECT_TRUE(std::is_sorted(got.delivered.begin(), got.delivered.end()));
            std::multiset<std::int64_t> told(got.delivered.begin(), got.delivered.end());
            told.insert(got.setAside.begin(), got.setAside.end());
            const std::set<std::int64_t> every = lines(0, straightCount - 1);
            EXPECT_EQ(told, std::multiset<std::int64_t>(every.begin(), every.end()));
            const std::set<std::int64_t> aside(got.setAside.begin(), got.setAside.end());
            const std::set<std::int64_t> kept(got.delivered.begin(), got.delivered.end());
            EXPECT_TRUE(std::includes(aside.begin(), aside.end(), c.mustSetAside.begin(),
                                      c.mustSetAside.end()));
            EXPECT_TRUE(
                std::includes(kept.begin(), kept.end(), c.mustKeep.begin(), c.mustKeep.end()));
            if (c.rule == &RecordRuleCounts::turns) {
                EXPECT_EQ(got.opened.size(), c.fires ? 2U : 1U);
            } else {
                EXPECT_EQ(got.opened, c.opened);
            }
            EXPECT_EQ((got.counts.*c.rule).count > 0, c.fires);
            // Only the rule that owns the damage fires; its count is the records it took.
            if (c.rule == &RecordRuleCounts::turns) {
                EXPECT_EQ(got.counts.turns.count, static_cast<std::int64_t>(aside.size()));
                EXPECT_EQ(got.counts.levelSteps.count, 0);
            } else {
                EXPECT_EQ(got.counts.turns.count, 0);
                EXPECT_EQ(got.counts.levelSteps.count,
                          c.fires ? static_cast<std::int64_t>(aside.size()) + 1 : 0);
            }
            EXPECT_EQ(got.counts.attitudeSteps.count, 0);
        }
    }
}

// The turn rule's heading change: what a tilt of 8 degrees between two windows cannot account
// for. Level flight at two headings, or a roll at the same heading, in fields of several
// inclinations (degrees); a roll within the tilt accounts for itself whatever the field.
TEST(RecordRules, TiltAccountsForPartOfTheHeading) {
    const auto level = [](double inclination, double heading) {
        const double i = inclination * 3.14159265358979323846 / 180;
        const double h = heading * 3.14159265358979323846 / 180;
        return std::array<double, 3>{std::cos(i) * std::cos(h), std::cos(i) * std::sin(h),
                                     std::sin(i)};
    };
    const auto rolled = [](double inclination, double roll) {
        const double i = inclination * 3.14159265358979323846 / 180;
        const double r = roll * 3.14159265358979323846 / 180;
        return std::array<double, 3>{std::cos(i), -std::sin(i) * std::sin(r),
                                     std::sin(i) * std::cos(r)};
    };
    // clang-format off
    const struct { const char* name; std::array<double, 3> to; double inclination, change; } cases[] = {
        {"30 degrees in a level field", level(0, 30), 0, 22},
        {"turned about in a level field", level(0, 180), 0, 172},
        {"30 degrees at 72: most of it a tilt's", level(72, 30), 72, 3.9076},
        {"60 degrees at 72", level(72, 60), 72, 33.9076},
        {"45 degrees at 60", level(60, 45), 60, 28.9607},
        {"roll of 7.9 at 72", rolled(72, 7.9), 72, 0},
        {"roll of 8 at 85", rolled(85, 8), 85, 0},
        {"roll of 12 at 72", rolled(72, 12), 72, 11.1778},
        {"bank of 20 at 72", rolled(72, 20), 72, 46.4688},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<double, 3> from = level(c.inclination, 0);
        EXPECT_NEAR(untiltedHeadingChange(from.data(), c.to.data()), c.change, 1e-3);
        // Sums over a window of 100 records give the same as their means, either way round.
        std::array<double, 3> sumFrom = from, sumTo = c.to;
        for (std::size_t k = 0; k < 3; ++k) {
            sumFrom[k] *= 100;
            sumTo[k] *= 100;
        }
        EXPECT_NEAR(untiltedHeadingChange(sumTo.data(), sumFrom.data()), c.change, 1e-3);
    }
}

} // namespace
} // namespace ventrix
