/*
 * Sets the tooltips and placeholder texts of the dialog's mode lists and number fields, and words
 * the advice for a run that read no records. addModeTips pairs each meaning with the item's
 * command-line name and passes the pairs to tipItems, which stores them per item and copies the
 * current one to the list itself. The tables are matched to the lists by position alone, so the
 * lists must be filled, in the same order, before addModeTips is called.
 */
#include "app/desk_hints.h"

#include "frontend/settings.h"

#include <QComboBox>
#include <QLineEdit>

namespace ventrix {

const char deskHintText[] =
    "Right-click or Ctrl+P: plot the finished run.   Ctrl+S: save its report.";

namespace {

// clang-format off
// What each mode takes out or solves for, in the lists' order.
const char* const inputMeanings[] = {
    "altitude (Z), constant, east and north offsets (X+, Y+)",
    "constant, east and north offsets",
    "altitude (Z), constant and line ordinal",
    "constant and line ordinal only",
};
const char* const outputMeanings[] = {
    "all 16 terms: 3 hard, 5 soft and 8 dynamic (eddy-current)",
    "3 hard and 5 soft terms",
    "the 3 hard terms",
};
// clang-format on

// Gives the list's items the tooltips `what` (with the item's meaning) and its option with the
// command line's name of the item, and keeps the list's own tooltip that of its current item,
// so that it tells without opening.
void tipItems(QComboBox& list, const char* what, const char* option,
              const QList<QPair<const char*, const char*>>& items) {
    // Stops at the shorter of the two, so surplus items stay without a tooltip.
    for (int i = 0; i < list.count() && i < items.size(); ++i) {
        list.setItemData(i,
                         QString("%1: %2. On the command line: %3 %4")
                             .arg(what, items[i].first, option, items[i].second),
                         Qt::ToolTipRole);
    }
    const auto show = [&list](int index) {
        list.setToolTip(list.itemData(index, Qt::ToolTipRole).toString());
    };
    // The list is also the context object, so the connection ends with it and the captured
    // reference cannot dangle.
    QObject::connect(&list, &QComboBox::currentIndexChanged, &list, show);
    // The signal fires only on a change, so the first tooltip is set by hand. With nothing
    // selected the index is -1, whose data is empty, and so is the tooltip.
    show(list.currentIndex());
}

} // namespace

void addModeTips(QComboBox& inputMode, QComboBox& outputMode) {
    QList<QPair<const char*, const char*>> inputs, outputs;
    for (int i = 0; i < 4; ++i) {
        // The enumeration runs opposite to the list: item 0 gets mode 3 and item 3 gets mode 0.
        inputs.append(QPair<const char*, const char*>(
            inputMeanings[i], inputChoiceName(static_cast<CoordinateMode>(3 - i))));
    }
    for (int i = 0; i < 3; ++i) {
        outputs.append(QPair<const char*, const char*>(
            outputMeanings[i], outputChoiceName(static_cast<OutputLevel>(2 - i))));
    }
    tipItems(inputMode, "Nuisance columns projected out of every window", "--input", inputs);
    tipItems(outputMode, "Model terms solved for", "--output", outputs);
}

void addFieldTips(QLineEdit& lowPass, QLineEdit& highPass, QLineEdit& average) {
    // clang-format off
    const struct { QLineEdit& field; const char* unit; const char* tip; } fields[] = {
        {lowPass, "records",
         "Segment window in records (rows), rounded down to a multiple of 18: at least 18 and "
         "more than the high pass width / 0.9. At 10 Hz, 360 records are 36 s. "
         "On the command line: --low-pass RECORDS"},
        {highPass, "taps",
         "Smoothing data filter width in taps (records): 0 or more (empty, 0 and 1: no "
         "smoothing). 9 taps at 10 Hz span 0.9 s. On the command line: --high-pass TAPS"},
        {average, "nT",
         "Normalising total field in nT for the soft and dynamic terms; empty or 0: the mean "
         "total field of the survey. On the command line: --average NT"},
    };
    // clang-format on
    for (const auto& f : fields) {
        f.field.setToolTip(f.tip);
        f.field.setPlaceholderText(f.unit);
    }
}

QString columnSettingsAdvice(const RunState& run) {
    // One record read, or columns already set, is enough to keep silent: naming the columns would
    // not be the missing step.
    if (run.totals.dataRecordCount > 0 || run.settings.columns.active) {
        return {};
    }
    return QString("A CSV file, or an export of more columns than the seven of a survey file, "
                   "is read by naming its columns in the configuration file (%1, or the file "
                   "--config names): columns = MAG,FX,FY,FZ,ALT,LON,LAT or auto, with "
                   "line-column and time-column where the file has them.")
        .arg(QString::fromLocal8Bit(defaultConfigPath()));
}

} // namespace ventrix
