#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ventrix {

// The rotations a calibration flight is flown with: about the wing axis (pitch), the fore-aft
// axis (roll) and the vertical (yaw), in the aircraft's fluxgate frame x fore, y wing, z down.
enum class ManoeuvreKind { Pitch, Roll, Yaw };

// "pitch", "roll" or "yaw".
const char* manoeuvreName(ManoeuvreKind kind);

struct ManoeuvreSearch {
    double rateHz = 10;               // records per second
    double slowestDegrees = 0.5;      // per second: a slower turn of the field is taken as quiet
    double longestPauseSeconds = 1.5; // a slower moment inside one manoeuvre, at its turns
    double shortestSeconds = 1.5;     // a shorter movement is not a manoeuvre
    double mixedShare = 0.05;         // of the movement no single rotation may leave unexplained
};

// One stretch of one kind of rotation, by index into the series searched.
struct FoundManoeuvre {
    ManoeuvreKind kind = ManoeuvreKind::Pitch;
    std::int64_t firstRecord = 0;
    std::int64_t lastRecord = 0;
    double sizeDegrees = 0; // peak-to-peak of the rotation angle about its axis
};

// Finds the manoeuvres in a series of fluxgate direction cosines, one per record: a rotation
// by a small angle a about the unit axis u changes the direction d by a (u x d), so each
// record's change is set against the change each of the three rotations would make there.
// A record moves when the field's direction turns faster than `slowestDegrees` a second;
// moving records with pauses no longer than `longestPauseSeconds` between them form one
// stretch, kept when it lasts `shortestSeconds` or more and one rotation explains all of its
// movement but `mixedShare`. Stretches of several rotations at once are left out. A rotation
// about an axis near the field's direction moves nothing and cannot be seen.
std::vector<FoundManoeuvre> findManoeuvres(const std::vector<std::array<float, 3>>& cosines,
                                           const ManoeuvreSearch& search);

} // namespace ventrix
