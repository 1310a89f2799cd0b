#include "quality/held_out.h"

#include <gtest/gtest.h>

namespace ventrix {
namespace {

RidgeTrial withParts(double ridge, std::vector<double> stds) {
    RidgeTrial trial;
    trial.ridge = ridge;
    trial.partStds = std::move(stds);
    return trial;
}

// A ridge is kept only for a gain the parts agree on, beyond the noise of the check.
TEST(RidgeChoice, KeepsOnlyAGainThePartsAgreeOn) {
    const RidgeTrial plain = withParts(0, {1.0, 1.1, 0.9, 1.05});
    const struct {
        const char* name;
        std::vector<double> stds;
        bool real;
    } cases[] = {
        {"every part gains about alike", {0.98, 1.079, 0.881, 1.031}, true},
        {"one part gains, the others lose a little", {0.8, 1.11, 0.91, 1.06}, false},
        {"every part gains, unevenly, mean within its noise", {0.99, 1.0, 0.899, 1.049}, false},
        {"every part loses", {1.01, 1.11, 0.91, 1.06}, false},
        {"no change", {1.0, 1.1, 0.9, 1.05}, false},
        {"parts that differ from no ridge's", {0.9, 1.0, 0.8}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ridgeGainIsReal(plain, withParts(1e-3, c.stds)), c.real) << c.name;
    }
    // One part is no spread to judge a gain by.
    EXPECT_FALSE(ridgeGainIsReal(withParts(0, {1.0}), withParts(1e-3, {0.5})));
}

} // namespace
} // namespace ventrix
