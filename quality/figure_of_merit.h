#pragma once

#include "quality/manoeuvres.h"
#include "quality/quality_figures.h"
#include "quality/verdict.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ventrix {

// One manoeuvre found on a survey line, with the band-passed total field's peak-to-peak in
// its stretch before and after compensation.
struct ManoeuvreFigures {
    std::size_t line = 0;      // index into the report's lines
    std::string lineName;      // the line's header text
    const char* heading = "-"; // nearest of N, E, S, W; "-" when the line did not move
    ManoeuvreKind kind = ManoeuvreKind::Pitch;
    std::int64_t firstRecord = 0; // among the file's data records, from 0
    std::int64_t lastRecord = 0;
    double startSeconds = 0; // from the line's first record
    double endSeconds = 0;
    double sizeDegrees = 0; // peak-to-peak of the rotation angle
    bool weak = false;      // well below the others of its kind
    double peakToPeakBefore = std::numeric_limits<double>::quiet_NaN(); // nT
    double peakToPeakAfter = std::numeric_limits<double>::quiet_NaN();
};

// The headings of the figure of merit, in the order of its table.
inline constexpr std::array<const char*, 4> fomHeadings{"N", "E", "S", "W"};

// One heading's manoeuvre of one kind: the largest peak-to-peak of its stretches.
struct FomCell {
    int found = 0;
    double before = std::numeric_limits<double>::quiet_NaN(); // nT
    double after = std::numeric_limits<double>::quiet_NaN();
    double sizeDegrees = 0; // the largest
    bool weak = false;      // every stretch of it weak
};

struct FigureOfMerit {
    std::vector<ManoeuvreFigures> manoeuvres;
    std::array<std::array<FomCell, 3>, 4> cells{}; // heading (N, E, S, W), kind
    double before = 0;                             // sum over the cells found, nT
    double after = 0;
    std::vector<std::string> missing; // "no yaw found on heading E"
    std::vector<std::string> weak;    // "roll on heading S"
    double altitudeGradient = 0;      // nT per altitude unit taken out before the band-pass
};

// A manoeuvre this much smaller than the largest of its kind is called weak.
constexpr double weakShare = 0.6;

// Finds the manoeuvres of every line from its direction cosines and measures them on the
// total field before and after compensation, less `altitudeGradient` times the altitude (the
// Earth's field the aircraft climbs through in a pitch is no interference; 0 when the
// gradient is not known), band-passed as `report` was (made from the same `lines`): only
// values inside the trimmed stretches count. Lines of an unknown heading count in no cell.
FigureOfMerit measureFigureOfMerit(const std::vector<LineRecords>& lines,
                                   const QualityReport& report, double altitudeGradient);

// Finds and measures the manoeuvres one survey line at a time, as measureFigureOfMerit does
// for all lines at once. Only the manoeuvres found stay; whether one is weak is decided at
// the end, against the largest of its kind in the whole file.
class ManoeuvreJudge {
public:
    // The band and edges of the quality figures; `altitudeGradient` as for
    // measureFigureOfMerit.
    ManoeuvreJudge(const BandPassBand& band, double edgeSeconds, double altitudeGradient);
    // The line of index `index` in the report, of heading `heading` ("N", "E", "S", "W", "-").
    void addLine(const LineRecords& line, std::size_t index, const char* heading);
    FigureOfMerit finish();

private:
    FigureOfMerit m_fom;
    ManoeuvreSearch m_search;
    BandPass m_filter;
    bool m_designed = false;
    std::size_t m_edge = 0;
};

// What the figures are called when no manoeuvre at all was found: a production line, or a
// flight flown without its calibration manoeuvres, is judged by its figures alone.
inline constexpr char noManoeuvresFound[] = "no calibration manoeuvres found: figures only";

// Whether any manoeuvre was found, in a cell or not (a flight with none is no calibration
// flight).
bool manoeuvresFound(const FigureOfMerit& fom);

// The table per heading and manoeuvre, the sums and the missing manoeuvres; LF line ends. With
// no manoeuvre found, the one line noManoeuvresFound instead.
std::string figureOfMeritTable(const FigureOfMerit& fom);

// What the verdict weighs besides the figure of merit; not-a-number when not known.
struct VerdictInputs {
    double fomLimit = 1.5; // nT
    double smallestPivot = std::numeric_limits<double>::quiet_NaN();
    double pivotLimit = pivotThreshold; // the least smallest pivot to accept
    double heldOutRatio =
        std::numeric_limits<double>::quiet_NaN(); // improvement on records not fitted
    double heldOutLimit = 1; // a held-out ratio at or below this is no improvement
};

struct Verdict {
    bool acceptable = false;
    std::vector<std::string> reasons; // why not, each with what to fly again
    // No manoeuvre was found: there is no calibration to judge, only the figures.
    bool figuresOnly = false;
};

// Acceptable when all 12 manoeuvres were found, none of them weak, the figure of merit after
// compensation is at most the limit, the smallest pivot (when known) at least its limit and
// the held-out ratio (when known) above its limit. With no manoeuvre found at all, no
// verdict: figuresOnly, not acceptable, no reasons.
Verdict judgeCalibration(const FigureOfMerit& fom, const VerdictInputs& inputs);

// "verdict: acceptable (FOM 0.84 nT, limit 1.5 nT)" or "verdict: not acceptable: ..."; empty
// when the verdict is figuresOnly (the table has said so).
std::string verdictLine(const FigureOfMerit& fom, const Verdict& verdict,
                        const VerdictInputs& inputs);

} // namespace ventrix
