#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ventrix {

// The rotations a calibration flight is flown with: about the wing axis (pitch), the fore-aft
// axis (roll) and the vertical (yaw), in the aircraft's fluxgate frame x fore, y wing, z down;
// and a manoeuvre of several of them at once (combined), which the fluxgate alone cannot take
// apart into its rotations. The three single kinds come first, in the order of the figure of
// merit's cells.
enum class ManoeuvreKind { Pitch, Roll, Yaw, Combined };

// The single rotations: the figure of merit's manoeuvres.
inline constexpr std::size_t singleManoeuvreKinds = 3;

// "pitch", "roll", "yaw" or "combined".
const char* manoeuvreName(ManoeuvreKind kind);

struct ManoeuvreSearch {
    double rateHz = 10;                 // records per second
    double slowestDegrees = 0.5;        // per second: a slower rotation is taken as quiet
    double smoothingSeconds = 0.2;      // either side: the rate is taken over this span
    double longestPauseSeconds = 1.5;   // a slower moment inside one manoeuvre, at its turns
    double longestTurnSeconds = 6;      // a pause held away from level flight, at a slow turn
    double shortestSeconds = 1.5;       // a shorter movement is not a manoeuvre
    double mixedShare = 0.02;           // of the movement no single rotation may leave unexplained
    double smallestCombinedDegrees = 1; // a combined manoeuvre turns the field at least this far
};

// One stretch of one kind of rotation, by index into the series searched.
struct FoundManoeuvre {
    ManoeuvreKind kind = ManoeuvreKind::Pitch;
    std::int64_t firstRecord = 0;
    std::int64_t lastRecord = 0;
    // Degrees: peak-to-peak of the rotation angle about its axis; for a combined manoeuvre,
    // the largest angle between two of the field's directions in it.
    double sizeDegrees = 0;
};

// Finds the manoeuvres in a series of fluxgate direction cosines, one per record: a rotation
// by a small angle a about the unit axis u changes the direction d by a (u x d), so each
// record's change is set against the change each of the three rotations would make there.
// A record moves when the rotation that best explains its change, taken over
// `smoothingSeconds` either side, turns faster than `slowestDegrees` a second; a stretch then
// begins and ends at records whose own change moves. Moving records with pauses no longer than
// `longestPauseSeconds` between them form one stretch, and so do those across a pause of up to
// `longestTurnSeconds` in which the field stays at least half as far from where the stretch began
// as the stretch took it (the turning point of a slow manoeuvre, held away from level flight). A
// stretch is kept when it lasts `shortestSeconds` or more: as the one rotation that explains all of
// its movement but `mixedShare`, else as combined when it turned the field at least
// `smallestCombinedDegrees`. A rotation about an axis near the field's direction moves
// nothing and cannot be seen.
std::vector<FoundManoeuvre> findManoeuvres(const std::vector<std::array<float, 3>>& cosines,
                                           const ManoeuvreSearch& search);

} // namespace ventrix
