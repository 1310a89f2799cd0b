#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("ventrix %s\n", VENTRIX_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: ventrix --version\n");
    return 2;
}
