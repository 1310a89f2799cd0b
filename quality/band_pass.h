#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace ventrix {

// The band that separates the manoeuvres from the geology and the drift in compensation
// practice: 0.1 to 0.9 Hz at 10 records a second.
struct BandPassBand {
    double lowHz = 0.1;  // lower -3 dB edge of one pass
    double highHz = 0.9; // upper -3 dB edge of one pass
    double rateHz = 10;  // records per second
    int poles = 4;       // of one pass: an even number, twice the low-pass prototype's order
};

// A Butterworth band-pass as second-order sections, designed by liquid-dsp (bilinear
// transform with prewarped edges) and run in double precision: liquid's own filter objects
// work in single precision, too coarse for hundredths of a nT on a 50,000 nT field.
class BandPass {
public:
    // Designs the sections. False when the band is unusable: the rate must be positive and
    // finite, 0 < lowHz < highHz < rateHz / 2, and poles an even number from 2 to 16.
    bool design(const BandPassBand& band);
    const BandPassBand& band() const { return m_band; }

    // Magnitude of one pass of the designed sections at `hz`.
    double magnitude(double hz) const;

    // Filters `data` (consecutive records) forward, then backward: the magnitude is that of
    // one pass squared and the phase is zero. Both ends are extended by odd reflection and
    // every section starts from its steady state for the first value, so a series on a large
    // field or with a trend needs nothing removed first. A signal that does not end quietly
    // still starts the filter up over a few seconds at each end: leave those out of figures.
    // Series of fewer than 2 values are left alone.
    void filterZeroPhase(std::vector<double>& data) const;
    // Filters two series as the one-series form does each, side by side: the same values,
    // in less time. Series of different lengths are filtered one after the other.
    void filterZeroPhase(std::vector<double>& first, std::vector<double>& second) const;

private:
    struct Section {
        double b0, b1, b2, a1, a2; // a0 is 1
    };
    template <std::size_t count>
    void filterSeries(const std::array<std::vector<double>*, count>& data) const;

    BandPassBand m_band;
    std::vector<Section> m_sections;
};

} // namespace ventrix
