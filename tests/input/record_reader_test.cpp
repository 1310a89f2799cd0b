#include "input/record_reader.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::TempFile;

// A survey file opened for reading with the state a run gives the reader.
struct Harness {
    explicit Harness(const std::string& bytes, int dataWidth = 0,
                     CoordinateMode mode = CoordinateMode::None, double k = defaultTaperExponent)
        : file(bytes) {
        EXPECT_EQ(survey.open(file.path()), 0);
        reader.coordinateMode = mode;
        EXPECT_TRUE(filter.allocate(dataWidth));
        buildFilterKernel(filter, TaperWindow(k));
    }
    ReadStatus next(DesignRow& out) { return filterRecord(source, filter, out); }
    // Statuses of every read up to and including the end of the input.
    std::vector<int> statuses() {
        std::vector<int> got;
        DesignRow row;
        ReadStatus s;
        do {
            s = next(row);
            got.push_back(static_cast<int>(s));
        } while (s != ReadStatus::EndOfInput);
        return got;
    }

    TempFile file;
    SurveyFile survey;
    ReaderState reader;
    RunTotals totals;
    LineTable lines;
    DataFilter filter;
    RecordSource source{survey, reader, totals, lines};
};

std::string record(int i) {
    // Direction changes from record to record so that dynamic terms are not all zero.
    return std::to_string(50000 + i) + " " + std::to_string(100 + i % 7) + " 200 " +
           std::to_string(300 - i % 5) + " 400 " + std::to_string(10.0 + i * 1e-4) + " 60.5\n";
}

std::string stretch(int m, int first = 0) {
    std::string s;
    for (int i = 0; i < m; ++i) {
        s += record(first + i);
    }
    return s;
}

std::vector<std::string> pieces(const std::string& bytes) {
    TempFile f(bytes);
    SurveyFile file;
    EXPECT_EQ(file.open(f.path()), 0);
    std::vector<std::string> got;
    char buffer[lineBufferSize];
    while (std::size_t n = file.readLine(buffer, sizeof buffer)) {
        got.emplace_back(buffer, n);
    }
    EXPECT_EQ(file.position(), static_cast<std::int64_t>(bytes.size()));
    return got;
}

TEST(SurveyFile, LongLinesComeInPiecesOf511) {
    const auto three = pieces(std::string(1199, 'a') + "\n");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].size(), 511u);
    EXPECT_EQ(three[1].size(), 511u);
    EXPECT_EQ(three[2].size(), 178u);

    const auto exact = pieces(std::string(511, 'b') + "\nnext");
    ASSERT_EQ(exact.size(), 3u);
    EXPECT_EQ(exact[1], "\n");
    EXPECT_EQ(exact[2], "next");
}

TEST(SurveyFile, CarriageReturnLineFeedReadsAsLineFeed) {
    EXPECT_EQ(pieces("a\r\nb\rc\r\n\r\n\r"),
              (std::vector<std::string>{"a\n", "b\rc\n", "\n", "\r"}));
    // The pair is translated before the line is cut: 510 characters and CR LF fit in one piece.
    const auto fits = pieces(std::string(510, 'c') + "\r\nd");
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_EQ(fits[0].back(), '\n');
    // NUL bytes are characters of the line; only the parser stops at them.
    EXPECT_EQ(pieces(std::string("x\0y\n", 4))[0].size(), 4u);
}

TEST(SurveyFile, SameLinesAndCountsWithEitherLineEnd) {
    std::string lf =
        "Line 10\n" + stretch(5) + "\n" + std::string(700, ' ') + "\nLine 20\n" + stretch(3, 9);
    std::string crlf;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    Harness a(lf), b(crlf);
    EXPECT_EQ(a.statuses(), b.statuses());
    EXPECT_EQ(a.totals.lineCounter, 13);
    EXPECT_EQ(b.totals.lineCounter, 13);
    EXPECT_EQ(a.totals.sumMag, b.totals.sumMag);
    ASSERT_EQ(b.lines.lineEntryCount(), 2u);
    EXPECT_STREQ(b.lines.entries[1].text.data(), "Line 20");
}

TEST(SurveyFile, OpenRefusesMissingFilesAndDirectories) {
    SurveyFile file;
    EXPECT_EQ(file.open("/nonexistent/survey.xyz"), ENOENT);
    TempFile f("1\n");
    EXPECT_EQ(file.open(f.dir().string()), EISDIR);
    EXPECT_FALSE(file.isOpen());
}

TEST(SurveyFile, LengthIsSixtyFourBit) {
    TempFile f("");
    ASSERT_EQ(::truncate(f.path().c_str(), 5LL << 30), 0); // sparse: no disk used
    SurveyFile file;
    ASSERT_EQ(file.open(f.path()), 0);
    EXPECT_EQ(file.length(), 5LL << 30);
}

TEST(RecordReader, StatusesAcrossBreaks) {
    Harness h("Line 1\n" + stretch(3) + "\n" + stretch(2) + "junk\n" + record(0));
    // header, first after break, 2 rows, blank, first, row, junk, first, end
    EXPECT_EQ(h.statuses(), (std::vector<int>{2, 1, 0, 0, 2, 1, 0, 2, 1, 4}));
    EXPECT_EQ(h.totals.dataRecordCount, 6); // every data record counts, openers included
    EXPECT_EQ(h.reader.readerState, ReadStatus::EndOfInput);
}

// A record followed by extra columns that push the line past 511 characters: the tail pieces
// hold seven numbers of their own, which must not become records.
std::string wideRecord(int i, std::size_t width) {
    std::string line = record(i);
    line.pop_back();
    while (line.size() < width) {
        line += " 1234.5";
    }
    return line + "\n";
}

TEST(RecordReader, TailsOfLongLinesAreCountedButNeitherRecordsNorBreaks) {
    std::string wide;
    for (int i = 0; i < 4; ++i) {
        wide += wideRecord(i, 1100); // three pieces each
    }
    Harness h("Line 1\n" + wide + "Line 2 " + std::string(600, 'x') + "\n" + record(9), 0,
              CoordinateMode::None);
    // The tails neither break the stretch nor add records; the long header keeps its head.
    EXPECT_EQ(h.statuses(), (std::vector<int>{2, 1, 0, 0, 0, 2, 1, 4}));
    EXPECT_EQ(h.totals.dataRecordCount, 5);
    EXPECT_EQ(h.totals.lineCounter, 1 + 4 * 3 + 2 + 1);
    ASSERT_EQ(h.lines.lineEntryCount(), 2u);
    EXPECT_EQ(h.lines.entries[1].lineOrdinal, 14);
    EXPECT_EQ(h.totals.notices.continuedLines, 5);
    EXPECT_EQ(h.totals.notices.firstContinuedLine, 2);
    EXPECT_EQ(h.totals.notices.physicalLine, 7);
    EXPECT_EQ(h.totals.notices.longestStretch, 4);

    // A line of exactly 511 characters: the LF that follows is the end of that line.
    Harness exact(wideRecord(0, 510).substr(0, 511) + "\n" + record(1));
    EXPECT_EQ(exact.statuses(), (std::vector<int>{1, 0, 4}));
    EXPECT_EQ(exact.totals.lineCounter, 3);
}

TEST(RecordReader, LineEndsAndStretchesAreNoted) {
    // A lone CR inside a line is a blank to the parser; CR LF is a line end.
    Harness cr(record(0).substr(0, record(0).size() - 1) + "\r" + record(1) + stretch(3, 2) +
               "\r\n" + stretch(2, 7));
    cr.statuses();
    EXPECT_EQ(cr.totals.notices.longestStretch, 4);
    EXPECT_EQ(cr.survey.loneCarriageReturns(), 1);
    EXPECT_EQ(cr.survey.lineFeeds(), 7);

    std::string macintosh;
    for (int i = 0; i < 50; ++i) {
        macintosh += record(i).substr(0, record(i).size() - 1) + "\r";
    }
    Harness old(macintosh);
    old.statuses();
    EXPECT_EQ(old.survey.lineFeeds(), 0);
    EXPECT_EQ(old.survey.loneCarriageReturns(), 50);
    EXPECT_EQ(old.totals.dataRecordCount, 1); // one long line: only its head is read
}

TEST(RecordReader, RowUsesPreviousRecordOfTheStretch) {
    Harness h(stretch(2), 0, CoordinateMode::None);
    DesignRow row;
    EXPECT_EQ(h.next(row), ReadStatus::FirstAfterBreak);
    ASSERT_EQ(h.next(row), ReadStatus::RowReady);
    EXPECT_EQ(row[0], 1.0);  // 50001 - 50000
    EXPECT_EQ(row[18], 2.0); // fiducial: the second line of the run
    EXPECT_EQ(row[9], (static_cast<double>(h.reader.currentSample.fluxX) -
                       static_cast<double>(h.reader.previousSample.fluxX)) *
                          static_cast<double>(h.reader.currentSample.fluxY));
}

TEST(TaperWindow, Values) {
    const TaperWindow w(3.0);
    EXPECT_EQ(w(1.0), 0.0);
    EXPECT_EQ(w(-1.0), 0.0);
    EXPECT_EQ(w(1.5), 0.0);
    EXPECT_EQ(w(NAN), 0.0);
    EXPECT_EQ(w(0.0), 1.0);
    EXPECT_EQ(w(1e-10), 1.0);
    EXPECT_DOUBLE_EQ(w(0.5), std::pow(2 / M_PI, 3.0));
    EXPECT_EQ(w(0.3), w(-0.3));
}

TEST(DataFilter, KernelTaps) {
    for (double k : {0.5, 2.0, 3.0}) {
        SCOPED_TRACE(k);
        DataFilter two;
        ASSERT_TRUE(two.allocate(2));
        buildFilterKernel(two, TaperWindow(k));
        EXPECT_EQ(two.filterKernel[0], 0.5);
        EXPECT_EQ(two.filterKernel[1], 0.5);

        DataFilter three;
        ASSERT_TRUE(three.allocate(3));
        buildFilterKernel(three, TaperWindow(k));
        const double c = std::pow(2 / M_PI, k);
        EXPECT_DOUBLE_EQ(three.filterKernel[0], c / (1 + 2 * c));
        EXPECT_DOUBLE_EQ(three.filterKernel[1], 1 / (1 + 2 * c));
        EXPECT_EQ(three.filterKernel[0], three.filterKernel[2]);
    }
    // Tap positions follow the long form; 7 taps is a width where the short form differs.
    DataFilter seven;
    ASSERT_TRUE(seven.allocate(7));
    const TaperWindow w;
    buildFilterKernel(seven, w);
    double sum = 0;
    for (int i = 0; i < 7; ++i) {
        sum += w(2 * (i / 8.0 - 6 * 0.5 / 8.0));
    }
    EXPECT_EQ(seven.filterKernel[1], w(2 * (1 / 8.0 - 6 * 0.5 / 8.0)) / sum);
}

TEST(DataFilter, RowsPerStretch) {
    for (int n : {0, 1, 2, 3, 9}) {
        for (int m : {0, 1, 2, 3, 9, 10, 25}) {
            SCOPED_TRACE("width " + std::to_string(n) + ", records " + std::to_string(m));
            Harness h("Line 1\n" + stretch(m) + "Line 2\n" + stretch(m), n);
            int rows = 0;
            int priming = 0;
            for (int s : h.statuses()) {
                rows += s == 0;
                priming += s == 3;
            }
            const int perStretch = n <= 1 ? std::max(0, m - 1) : std::max(0, m - n);
            EXPECT_EQ(rows, 2 * perStretch);
            EXPECT_EQ(priming, n <= 1 ? 0 : 2 * std::min(std::max(m - 1, 0), n - 1));
        }
    }
}

TEST(DataFilter, BreakRestartsPriming) {
    Harness h(stretch(2) + "\n" + stretch(4), 3);
    EXPECT_EQ(h.statuses(), (std::vector<int>{1, 3, 2, 1, 3, 3, 0, 4}));
    EXPECT_EQ(h.filter.ringIndex, 0);
}

TEST(DataFilter, OutputIsKernelWeightedSumOfNewestRows) {
    const int n = 5;
    Harness plain(stretch(12), 0, CoordinateMode::None);
    Harness smooth(stretch(12), n, CoordinateMode::None);
    std::vector<DesignRow> raw;
    DesignRow row;
    for (ReadStatus s; (s = plain.next(row)) != ReadStatus::EndOfInput;) {
        if (s == ReadStatus::RowReady) {
            raw.push_back(row);
        }
    }
    std::vector<DesignRow> filtered;
    for (ReadStatus s; (s = smooth.next(row)) != ReadStatus::EndOfInput;) {
        if (s == ReadStatus::RowReady) {
            filtered.push_back(row);
        }
    }
    ASSERT_EQ(raw.size(), 11u);
    ASSERT_EQ(filtered.size(), 7u);
    for (std::size_t r = 0; r < filtered.size(); ++r) {
        for (std::size_t v = 0; v < designRowSize; ++v) {
            double want = 0;
            for (std::size_t i = 0; i < n; ++i) {
                want += raw[r + i][v] * smooth.filter.filterKernel[i];
            }
            EXPECT_EQ(filtered[r][v], want) << "row " << r << " value " << v;
        }
        // The fiducial column comes out as the middle row's ordinal, the constant as 1e9.
        EXPECT_NEAR(filtered[r][18], static_cast<double>(r + 4), 1e-9);
        EXPECT_NEAR(filtered[r][17], 1e9, 1e-5);
    }
}

TEST(DataFilter, EveryVectorPathGivesTheRowByRowSums) {
    // Values of every size and sign, with the special ones that show a changed order or a lost
    // sign: zeros of both signs, a subnormal, infinities and a not-a-number.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-40, 40);
    const double specials[] = {0.0,
                               -0.0,
                               5e-324,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (const std::size_t taps : {2u, 5u, 9u, 31u}) {
        std::vector<DesignRow> ring(taps);
        std::vector<double> kernel(taps);
        for (std::size_t i = 0; i < taps; ++i) {
            kernel[i] = std::ldexp(mantissa(random), exponent(random) / 8);
            for (std::size_t v = 0; v < designRowSize; ++v) {
                ring[i][v] = (i * designRowSize + v) % 17 == 3
                                 ? specials[(i + v) % std::size(specials)]
                                 : std::ldexp(mantissa(random), exponent(random));
            }
        }
        for (const std::size_t head : {std::size_t{0}, taps / 2, taps - 1}) {
            DesignRow want;
            for (std::size_t v = 0; v < designRowSize; ++v) {
                double sum = 0;
                for (std::size_t i = 0; i < taps; ++i) {
                    sum += ring[(head + i) % taps][v] * kernel[i];
                }
                want[v] = sum;
            }
            for (const VectorPath path :
                 {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
                SCOPED_TRACE(::testing::Message() << "taps " << taps << ", head " << head
                                                  << ", path " << static_cast<int>(path));
                DesignRow got;
                smoothRingOn(path, got, ring.data(), head, taps, kernel.data());
                EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0);
            }
        }
    }
}

// A row read elsewhere and handed to filterRow is smoothed exactly as one read straight into
// the ring, across priming, breaks and the ring's wrap.
TEST(DataFilter, HandedOnRowsSmoothAsRowsReadInPlace) {
    const std::string text = stretch(30) + "Line 2\n" + stretch(4, 30) + "\n" + stretch(25, 34);
    for (const int taps : {3, 9}) {
        SCOPED_TRACE(std::to_string(taps) + " taps");
        Harness inPlace(text, taps);
        Harness handedOn(text, taps);
        int delivered = 0;
        for (;;) {
            DesignRow want;
            const ReadStatus wantStatus = inPlace.next(want);
            DesignRow read;
            DesignRow got;
            const ReadStatus readStatus = readRecord(handedOn.source, read);
            ASSERT_EQ(filterRow(handedOn.filter, readStatus, read, got), wantStatus);
            if (wantStatus == ReadStatus::RowReady) {
                ++delivered;
                EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0);
            }
            if (wantStatus == ReadStatus::EndOfInput) {
                break;
            }
        }
        // A stretch of m records gives m - 1 rows (the first has none before it), and the
        // filter takes taps - 1 of them to prime.
        int want = 0;
        for (const int m : {30, 4, 25}) {
            want += std::max(0, m - taps);
        }
        EXPECT_EQ(delivered, want);
    }
}

} // namespace
} // namespace ventrix
