// The floor an application of coefficients is measured against: reads a seven-column survey
// (total field, fluxgate X Y Z, altitude, longitude, latitude), applies the 16 coefficients
// record by record with the correction formula's own arithmetic and writes every line back with
// the compensated field and the interference in their shortest text. No figures, no checks, no
// staging: what any program that gives the same bytes must at least do.
//
//   apply_floor SURVEY COEFFICIENTS_JSON OUTPUT
//
// COEFFICIENTS_JSON is the JSON of `ventrix compute --json`.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Single precision, as the reader keeps them and the coefficients were fitted on.
struct Cosines {
    float x, y, z;
};

// Reads the seven numbers of a record from [p, end), the field and the fluxgate values kept;
// false unless the line holds just seven numbers.
bool parseRecord(const char* p, const char* end, double& mag, std::array<float, 3>& flux) {
    const auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t')) {
            ++p;
        }
    };
    blanks();
    auto r = std::from_chars(p, end, mag);
    if (r.ec != std::errc{}) {
        return false;
    }
    p = r.ptr;
    for (float& f : flux) {
        blanks();
        const auto rf = std::from_chars(p, end, f);
        if (rf.ec != std::errc{}) {
            return false;
        }
        p = rf.ptr;
    }
    for (int i = 0; i < 3; ++i) {
        blanks();
        double ignored = 0;
        const auto rd = std::from_chars(p, end, ignored);
        if (rd.ec != std::errc{}) {
            return false;
        }
        p = rd.ptr;
    }
    blanks();
    return p == end;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: apply_floor SURVEY COEFFICIENTS_JSON OUTPUT\n");
        return 2;
    }
    const nlohmann::json report = nlohmann::json::parse(std::ifstream(argv[2]));
    const double field = report.at("normalisingField").get<double>();
    const nlohmann::json& terms = report.at("coefficients");
    std::array<double, 16> c{};
    std::size_t next = 0;
    for (const auto& [group, names] :
         {std::pair<const char*, std::vector<const char*>>{"hard", {"x", "y", "z"}},
          {"soft", {"xy", "yy", "zx", "zy", "zz"}},
          {"dynamic", {"dxy", "dxz", "dyx", "dyy", "dyz", "dzx", "dzy", "dzz"}}}) {
        for (const char* name : names) {
            c[next++] = terms.at(group).at(name).get<double>();
        }
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[3], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror("apply_floor");
        return 1;
    }
    constexpr std::size_t block = std::size_t{1} << 20;
    std::vector<char> input(block);
    std::string pending; // the start of a line the block cut
    std::string text;
    text.reserve(block + 4096);
    bool open = false; // a stretch is open: `previous` is the record before
    Cosines previous{};
    const auto line = [&](const char* begin, const char* end) {
        double mag = 0;
        std::array<float, 3> flux{};
        if (!parseRecord(begin, end, mag, flux)) {
            text.append(begin, end);
            text += '\n';
            open = false;
            return;
        }
        const double fx = flux[0], fy = flux[1], fz = flux[2];
        const double magnitude = std::sqrt(fx * fx + fy * fy + fz * fz);
        const Cosines k{static_cast<float>(fx / magnitude), static_cast<float>(fy / magnitude),
                        static_cast<float>(fz / magnitude)};
        double dx = 0, dy = 0, dz = 0;
        if (open) {
            dx = k.x - static_cast<double>(previous.x);
            dy = k.y - static_cast<double>(previous.y);
            dz = k.z - static_cast<double>(previous.z);
        }
        const double x = k.x, y = k.y, z = k.z;
        const double hard = x * c[0] + y * c[1] + z * c[2];
        const double soft =
            x * x * 0.0 + x * y * c[3] + y * y * c[4] + z * x * c[5] + z * y * c[6] + z * z * c[7];
        const double dynamic = dx * y * c[8] + dx * z * c[9] + dy * x * c[10] + dy * y * c[11] +
                               dy * z * c[12] + dz * x * c[13] + dz * y * c[14] + dz * z * c[15];
        const double magCr = mag - hard - (soft + dynamic) * mag / field;
        const double interference = mag - magCr;
        previous = k;
        open = true;
        text.append(begin, end);
        char digits[64];
        digits[0] = ' ';
        char* p = std::to_chars(digits + 1, digits + sizeof digits, magCr).ptr;
        *p++ = ' ';
        p = std::to_chars(p, digits + sizeof digits, interference).ptr;
        *p++ = '\n';
        text.append(digits, p);
    };
    for (;;) {
        const std::size_t n = std::fread(input.data(), 1, input.size(), in);
        if (n == 0) {
            break;
        }
        const char* p = input.data();
        const char* end = p + n;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (newline == nullptr) {
                pending.append(p, end);
                break;
            }
            if (pending.empty()) {
                line(p, newline);
            } else {
                pending.append(p, newline);
                line(pending.data(), pending.data() + pending.size());
                pending.clear();
            }
            p = newline + 1;
        }
        if (text.size() >= block) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    if (!pending.empty()) {
        line(pending.data(), pending.data() + pending.size());
        text.pop_back(); // the file's last line had no line end
    }
    std::fwrite(text.data(), 1, text.size(), out);
    if (std::fclose(out) != 0 || std::ferror(in)) {
        std::perror("apply_floor");
        return 1;
    }
    return 0;
}
