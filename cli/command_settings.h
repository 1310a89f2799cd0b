#pragma once

#include "frontend/service_connection.h"
#include "frontend/settings.h"
#include "input/record_checks.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace ventrix {

class ColumnOptions;
class RecordRuleOptions;

// The settings of a command that reads a survey: the configuration file `configPath` (empty:
// the user's own, when present) and the environment, overridden by the record-rule options
// `rules` and the column options `columns` given on the command line (either may be null: the
// command has none). False with the reason on `err`.
bool openCommandSettings(const std::string& configPath, const RecordRuleOptions* rules,
                         const ColumnOptions* columns, LayeredSettings& layered, std::ostream& err);

// The record rules of `layered`. False with the reason on `err`.
bool readCommandRecordChecks(const LayeredSettings& layered, RecordChecks& checks,
                             std::ostream& err);

// The record rules of the configuration file and the environment, overridden by `options`.
// False with the reason on `err`.
bool readCommandRecordChecks(const RecordRuleOptions& options, RecordChecks& checks,
                             std::ostream& err);

// The coefficient service `settings` name (see ServiceConnection::open); null with the reason on
// `err` when its HTTP client cannot be loaded.
std::unique_ptr<ServiceConnection> openCommandService(FrontEndSettings& settings,
                                                      std::ostream& err);

} // namespace ventrix
