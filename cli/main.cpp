#include "cli/command_line.h"

#include <clocale>
#include <iostream>

int main(int argc, char** argv) {
    // Numbers are read and written with a point, whatever the user's locale says.
    std::setlocale(LC_ALL, "C");
    std::ios::sync_with_stdio(false);
    return ventrix::runCommandLine(std::vector<std::string>(argv, argv + argc), std::cout,
                                   std::cerr);
}
