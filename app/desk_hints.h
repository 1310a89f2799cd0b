#pragma once

#include "solver/run_state.h"

#include <QString>

#include <string>

class QComboBox;
class QLineEdit;

namespace ventrix {

// The line under the report box that tells where the plot and the save are.
extern const char deskHintText[];

// Gives each item of the dialog's two mode lists a tooltip with what it means and its name on
// the command line ("X+Y+ Z" is `--input HXY`), and each list the tooltip of its current item.
// The lists hold the items in the order the dialog maps them: input modes from HXY down to
// fiducial, output levels from dynamic down to hard.
void addModeTips(QComboBox& inputMode, QComboBox& outputMode);

// Gives the filter and average fields a tooltip with their unit, limits and command-line option,
// and the unit as the text an empty field shows.
void addFieldTips(QLineEdit& lowPass, QLineEdit& highPass, QLineEdit& average);

// What the dialog says of a survey in which no data record was read: that a CSV file or an
// export of other columns is read through the column settings of the configuration file, which
// it names. Empty when the run read records or its columns were set.
QString columnSettingsAdvice(const RunState& run);

} // namespace ventrix
