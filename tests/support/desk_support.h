#pragma once

#include "app/desk_settings.h"

#include <QString>
#include <QtGlobal>

#include <string>

// What the dialog's tests start from: its settings as the program reads them, and the sample.
// Outside any namespace, as the tests that use it are.
inline ventrix::FrontEndSettings deskSettings() {
    ventrix::FrontEndSettings settings;
    std::string error;
    if (!ventrix::readDeskSettings(settings, error)) {
        qFatal("cannot read the settings: %s", error.c_str());
    }
    return settings;
}

inline QString samplePath() {
    return QStringLiteral(VENTRIX_EXAMPLES "/sample.xyz");
}
