#pragma once

#include "input/design_row.h"
#include "solver/coefficients.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ventrix {

// A synthetic calibration flight: a box of four headings at high altitude, each heading a
// survey line with pitch, roll and yaw manoeuvres between quiet stretches. The total field is
// an Earth field (linear in altitude, east and north offsets, with a drift per text line) plus
// the aircraft's interference from the 16 model terms, computed from the direction cosines
// exactly as the reader computes them from the printed fluxgate values.
struct FlightPlan {
    Coefficients coefficients{}; // nT, term order of the model
    double earthField = 52000;   // nT at the first record
    double inclination = 72;     // degrees
    double declination = 8;      // degrees
    double altitudeGradient = 0; // nT per metre
    double eastGradient = 0;     // nT per metre of the east offset
    double northGradient = 0;    // nT per metre of the north offset
    double lineDrift = 0;        // nT per text line of the file
    double noise = 0;            // standard deviation of added noise, nT
    double manoeuvreScale = 1;   // pitch, roll and yaw amplitudes relative to 5, 10 and 5 degrees
    int lines = 4;               // headings flown, 90 degrees apart
    int recordsPerLine = 3000;   // at 10 Hz
    double altitude = 3000;      // metres
    double longitude = 24.5;     // degrees at the start
    double latitude = 60.2;
    std::uint64_t seed = 1;
    // Per heading (line number modulo 4: N, E, S, W as flown) and manoeuvre (pitch, roll,
    // yaw): a factor on the amplitude of the single manoeuvres; 0 leaves them out. The
    // stretch of all three at once keeps manoeuvreScale alone.
    std::array<std::array<double, 3>, 4> manoeuvreFactors{
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
    // Stretches time in the manoeuvre cycle (the manoeuvres and the quiet between them): 2 flies
    // each pitch, roll and yaw over 10 s instead of 5, so its turning points are slow.
    double manoeuvreSlowness = 1;
    // Each single manoeuvre's amplitude varies by a random factor in [1 - spread, 1 + spread],
    // as a crew flies them; 0 flies them all alike.
    double amplitudeSpread = 0;
    // Standard deviation of noise added to each fluxgate component, nT.
    double fluxgateNoise = 0;
    // Records flown in each turn from one heading to the next, between the lines: the heading
    // changes by 90 degrees at a rate that builds up and dies away with the bank (20 degrees
    // at a standard-rate turn, 300 records at 10 Hz), the field computed as on the lines. 0:
    // the headings change from one record to the next, as between separate lines.
    int turnRecords = 0;
    // Whether each line starts with its "Line <n>" header; without them the file is one
    // stretch, turns and all.
    bool lineHeaders = true;
    // nT added to the total field from the middle of line `levelStepLine` (from 0) to its end:
    // a sensor that jumped and stayed.
    double levelStep = 0;
    int levelStepLine = 0;
};

// A manoeuvre as flown: its kind (0 pitch, 1 roll, 2 yaw, 3 all three at once), its line (from
// 0), its records counted from 0 over all data records of the file, and the peak-to-peak of
// its rotation angle over those records (degrees; for all three at once, the largest of the
// three).
struct FlownManoeuvre {
    int kind = 0;
    int line = 0;
    std::int64_t firstRecord = 0;
    std::int64_t lastRecord = 0;
    double sizeDegrees = 0;
};

// The single manoeuvres of `plan` that are flown (factor not 0), in file order; with
// `withCombined` also the stretches of all three at once (kind 3).
std::vector<FlownManoeuvre> flownManoeuvres(const FlightPlan& plan, bool withCombined = false);

// The bundled sample: ten minutes at 10 Hz over four headings, with a known installation,
// gradients and 0.005 nT of noise.
FlightPlan sampleFlightPlan();

// Writes the flight as a survey file: a comment line, then for each line a header
// "Line <n>" (unless plan.lineHeaders is false) followed by its data records, with the records
// of each turn (plan.turnRecords) before the line it leads to. Returns the number of data records.
// When `noiseFreeField` is given it receives, per data record, the Earth's field alone (nT): the
// total field without the aircraft's interference and without the noise, which is what a
// perfect compensation would leave but for the noise.
std::int64_t writeCalibrationFlight(std::ostream& out, const FlightPlan& plan,
                                    std::vector<double>* noiseFreeField = nullptr);

} // namespace ventrix
