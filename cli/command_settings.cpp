/*
 * Builds the layered settings of a command, reads record rules from them and opens the service
 * connection, putting the reason for a failure on `err` behind the program's name. The options go
 * on after the file and the environment are loaded, which is what lets them override; a caller
 * with further options sets them after openCommandSettings() returns.
 */
#include "cli/command_settings.h"

#include "cli/column_options.h"
#include "cli/record_rule_options.h"
#include "frontend/record_check_settings.h"

#include <ostream>

namespace ventrix {

bool openCommandSettings(const std::string& configPath, const RecordRuleOptions* rules,
                         const ColumnOptions* columns, LayeredSettings& layered,
                         std::ostream& err) {
    std::string error;
    if (!loadSettingsLayers(layered, configPath, error)) {
        err << "ventrix: " << error << "\n";
        return false;
    }
    if (columns != nullptr) {
        columns->setLayers(layered);
    }
    if (rules != nullptr) {
        rules->addTo(layered);
    }
    return true;
}

bool readCommandRecordChecks(const LayeredSettings& layered, RecordChecks& checks,
                             std::ostream& err) {
    std::string error;
    if (!readRecordChecks(layered, checks, error)) {
        err << "ventrix: Wrong parameters: " << error << "\n";
        return false;
    }
    return true;
}

bool readCommandRecordChecks(const RecordRuleOptions& options, RecordChecks& checks,
                             std::ostream& err) {
    LayeredSettings layered;
    // The empty path means no file was named on the command line. && stops at the first failure,
    // so one reason is printed and half-loaded layers are not read.
    return openCommandSettings({}, &options, nullptr, layered, err) &&
           readCommandRecordChecks(layered, checks, err);
}

std::unique_ptr<ServiceConnection> openCommandService(FrontEndSettings& settings,
                                                      std::ostream& err) {
    std::string error;
    auto connection = ServiceConnection::open(settings, error);
    if (connection == nullptr) {
        err << "ventrix: " << error << "\n";
    }
    return connection;
}

} // namespace ventrix
