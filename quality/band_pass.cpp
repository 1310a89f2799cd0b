#include "quality/band_pass.h"

#include <algorithm>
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

void BandPass::runForward(std::vector<double>& data) const {
    double u = data.front();
    for (const Section& s : m_sections) {
        // Transposed direct form II, started where a constant input u would have left it.
        const double y0 = u * (s.b0 + s.b1 + s.b2) / (1 + s.a1 + s.a2);
        double s2 = s.b2 * u - s.a2 * y0;
        double s1 = s.b1 * u - s.a1 * y0 + s2;
        for (double& v : data) {
            const double x = v;
            const double y = s.b0 * x + s1;
            s1 = s.b1 * x - s.a1 * y + s2;
            s2 = s.b2 * x - s.a2 * y;
            v = y;
        }
        u = y0;
    }
}

void BandPass::filterZeroPhase(std::vector<double>& data) const {
    const std::size_t n = data.size();
    if (n < 2 || m_sections.empty()) {
        return;
    }
    // Odd reflection about each end value continues a trend without a step or a kink; the
    // start-up it still leaves from the signal at the ends is what the trimmed edges are for.
    // Three periods of the lower edge let the start-up of the padding itself die away.
    const auto periods =
        static_cast<std::size_t>(std::lround(padPeriods * m_band.rateHz / m_band.lowHz));
    const std::size_t pad = std::min(n - 1, std::max<std::size_t>(periods, 1));
    std::vector<double> work(n + 2 * pad);
    for (std::size_t i = 0; i < pad; ++i) {
        work[pad - 1 - i] = 2 * data.front() - data[i + 1];
        work[pad + n + i] = 2 * data.back() - data[n - 2 - i];
    }
    std::copy(data.begin(), data.end(), work.begin() + static_cast<std::ptrdiff_t>(pad));
    runForward(work);
    std::reverse(work.begin(), work.end());
    runForward(work);
    std::reverse(work.begin(), work.end());
    std::copy(work.begin() + static_cast<std::ptrdiff_t>(pad),
              work.begin() + static_cast<std::ptrdiff_t>(pad + n), data.begin());
}

} // namespace ventrix
