/*
 * Reads the sample survey once for altitudes and band-passed spread together, and again through
 * the two separate functions, and expects the same results and a reported failure to open.
 */
#include "quality/survey_heights.h"

#include <gtest/gtest.h>

namespace ventrix {
namespace {

// One reading of the survey gives what the two separate readings give.
TEST(SurveyHeights, OneReadingGivesBoth) {
    const std::string sample = VENTRIX_EXAMPLES "/sample.xyz";
    BandPassBand band;
    std::vector<float> altitudes, alone;
    double bandStd = 0, bandAlone = 0;
    int openError = 0;
    ASSERT_TRUE(readSurveyHeights(sample, {}, {}, band, altitudes, bandStd, openError));
    ASSERT_TRUE(readAltitudes(sample, {}, {}, alone, openError));
    ASSERT_TRUE(altitudeBandStd(sample, {}, {}, band, bandAlone, openError));
    EXPECT_EQ(altitudes.size(), 6000U);
    EXPECT_TRUE(altitudes == alone);
    // Compared exactly, without a tolerance: both paths must do the same arithmetic in the same
    // order.
    EXPECT_EQ(bandStd, bandAlone);
    EXPECT_GT(bandStd, 0.5);
    EXPECT_FALSE(
        readSurveyHeights("/nonexistent/survey.xyz", {}, {}, band, altitudes, bandStd, openError));
    EXPECT_NE(openError, 0);
}

} // namespace
} // namespace ventrix
