#include "quality/band_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <liquid/liquid.h>

namespace ventrix {

namespace {
constexpr double pi = 3.141592653589793;
constexpr int maxPoles = 16;
constexpr double padPeriods = 3;
} // namespace

bool BandPass::design(const BandPassBand& band) {
    m_sections.clear();
    m_band = band;
    const double nyquist = band.rateHz / 2;
    if (!std::isfinite(band.rateHz) || !(band.rateHz > 0) || !(band.lowHz > 0) ||
        !(band.highHz > band.lowHz) || !(band.highHz < nyquist) || band.poles < 2 ||
        band.poles > maxPoles || band.poles % 2 != 0) {
        return false;
    }
    // liquid's band-pass is the low-pass prototype moved by the z-domain transformation with
    // centre f0, where cos(2 pi f0) = cos(pi (f1 + f2)) / cos(pi (f2 - f1)); its cut-off is
    // either edge. Frequencies are in cycles per record.
    const double f1 = band.lowHz / band.rateHz;
    const double f2 = band.highHz / band.rateHz;
    const double f0 = std::acos(std::cos(pi * (f1 + f2)) / std::cos(pi * (f2 - f1))) / (2 * pi);
    const auto order = static_cast<unsigned>(band.poles / 2);
    const auto sections = static_cast<std::size_t>(band.poles / 2);
    std::vector<float> b(3 * sections), a(3 * sections);
    if (liquid_iirdes(LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_BANDPASS, LIQUID_IIRDES_SOS, order,
                      static_cast<float>(f2), static_cast<float>(f0), 1.0f, 60.0f, b.data(),
                      a.data()) != LIQUID_OK) {
        return false;
    }
    for (std::size_t i = 0; i < sections; ++i) {
        const double a0 = a[3 * i];
        m_sections.push_back({b[3 * i] / a0, b[3 * i + 1] / a0, b[3 * i + 2] / a0,
                              a[3 * i + 1] / a0, a[3 * i + 2] / a0});
    }
    return true;
}

double BandPass::magnitude(double hz) const {
    const std::complex<double> z1 = std::polar(1.0, -2 * pi * hz / m_band.rateHz); // z^-1
    std::complex<double> h = 1;
    for (const Section& s : m_sections) {
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return std::abs(h);
}

namespace {

// Runs every section over `count` series of `n` values in place, forward, or backward from the
// last value. A value passes all sections before the next is taken, and the series go side
// by side: the chains of the sections and of the series are independent, so the processor
// overlaps them, while each value gets exactly the operations of one section after the
// other over the whole series.
template <std::size_t count, std::size_t sectionCount, class Section>
void runSections(const std::vector<Section>& sections, const std::array<double*, count>& series,
                 std::size_t n, bool backward) {
    // Fixed counts keep every state in a register.
    double s1[sectionCount][count];
    double s2[sectionCount][count];
    const std::size_t first = backward ? n - 1 : 0;
    for (std::size_t j = 0; j < count; ++j) {
        double u = series[j][first];
        for (std::size_t k = 0; k < sectionCount; ++k) {
            const Section& s = sections[k];
            // Transposed direct form II, started where a constant input u would have left it.
            const double y0 = u * (s.b0 + s.b1 + s.b2) / (1 + s.a1 + s.a2);
            s2[k][j] = s.b2 * u - s.a2 * y0;
            s1[k][j] = s.b1 * u - s.a1 * y0 + s2[k][j];
            u = y0;
        }
    }
    std::array<Section, sectionCount> c;
    std::copy_n(sections.begin(), sectionCount, c.begin());
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t i = backward ? n - 1 - step : step;
        for (std::size_t j = 0; j < count; ++j) {
            double x = series[j][i];
            for (std::size_t k = 0; k < sectionCount; ++k) {
                const Section& s = c[k];
                const double y = s.b0 * x + s1[k][j];
                s1[k][j] = s.b1 * x - s.a1 * y + s2[k][j];
                s2[k][j] = s.b2 * x - s.a2 * y;
                x = y;
            }
            series[j][i] = x;
        }
    }
}

// Runs every section over `count` series of `n` values in place, forward, or backward from the
// last value. A value passes all sections before the next is taken, and the series go side
// by side: the chains of the sections and of the series are independent, so the processor
// overlaps them, while each value gets exactly the operations of one section after the
// other over the whole series.
template <std::size_t count, class Section>
void runSections(const std::vector<Section>& sections, const std::array<double*, count>& series,
                 std::size_t n, bool backward) {
    static_assert(maxPoles / 2 == 8);
    switch (sections.size()) {
    case 1:
        return runSections<count, 1>(sections, series, n, backward);
    case 2:
        return runSections<count, 2>(sections, series, n, backward);
    case 3:
        return runSections<count, 3>(sections, series, n, backward);
    case 4:
        return runSections<count, 4>(sections, series, n, backward);
    case 5:
        return runSections<count, 5>(sections, series, n, backward);
    case 6:
        return runSections<count, 6>(sections, series, n, backward);
    case 7:
        return runSections<count, 7>(sections, series, n, backward);
    case 8:
        return runSections<count, 8>(sections, series, n, backward);
    default:
        return;
    }
}

} // namespace

template <std::size_t count>
void BandPass::filterSeries(const std::array<std::vector<double>*, count>& data) const {
    const std::size_t n = data[0]->size();
    if (n < 2 || m_sections.empty()) {
        return;
    }
    // Odd reflection about each end value continues a trend without a step or a kink; the
    // start-up it still leaves from the signal at the ends is what the trimmed edges are for.
    // Three periods of the lower edge let the start-up of the padding itself die away.
    const auto periods =
        static_cast<std::size_t>(std::lround(padPeriods * m_band.rateHz / m_band.lowHz));
    const std::size_t pad = std::min(n - 1, std::max<std::size_t>(periods, 1));
    std::array<std::vector<double>, count> work;
    std::array<double*, count> series{};
    for (std::size_t j = 0; j < count; ++j) {
        const std::vector<double>& d = *data[j];
        work[j].resize(n + 2 * pad);
        for (std::size_t i = 0; i < pad; ++i) {
            work[j][pad - 1 - i] = 2 * d.front() - d[i + 1];
            work[j][pad + n + i] = 2 * d.back() - d[n - 2 - i];
        }
        std::copy(d.begin(), d.end(), work[j].begin() + static_cast<std::ptrdiff_t>(pad));
        series[j] = work[j].data();
    }
    runSections(m_sections, series, n + 2 * pad, false);
    runSections(m_sections, series, n + 2 * pad, true);
    for (std::size_t j = 0; j < count; ++j) {
        std::copy(work[j].begin() + static_cast<std::ptrdiff_t>(pad),
                  work[j].begin() + static_cast<std::ptrdiff_t>(pad + n), data[j]->begin());
    }
}

void BandPass::filterZeroPhase(std::vector<double>& data) const {
    filterSeries<1>({&data});
}

void BandPass::filterZeroPhase(std::vector<double>& first, std::vector<double>& second) const {
    if (first.size() != second.size()) {
        filterZeroPhase(first);
        filterZeroPhase(second);
        return;
    }
    filterSeries<2>({&first, &second});
}

} // namespace ventrix
