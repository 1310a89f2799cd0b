#pragma once

#include <QApplication>

namespace ventrix {

// The desk program: reads the settings once, shows the main dialog modally and ends when the
// dialog ends, a run under way included.
class CDeskApp final : public QApplication {
public:
    CDeskApp(int& argc, char** argv);

    // Runs the program and returns its exit status: 0 when the dialog ended, 2 when the
    // settings or the options are unusable.
    int InitInstance();
};

} // namespace ventrix
