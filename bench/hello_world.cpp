// The floor of start-up: a C++ program that prints one line through iostream.
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
