#pragma once

namespace ventrix {

// The exponent K of the taper window; the finalisation divides by it too, so it must not be 0.
constexpr double defaultTaperExponent = 2.0;

// The window (sin(pi u)/(pi u))^K on the open interval -1 < u < 1, zero outside. It gives the
// data filter its taps and weights the rows of a segment window.
class TaperWindow {
public:
    explicit TaperWindow(double taperExponent = defaultTaperExponent)
        : m_taperExponent(taperExponent) {}

    double operator()(double u) const;
    double taperExponent() const { return m_taperExponent; }

private:
    double m_taperExponent;
};

} // namespace ventrix
