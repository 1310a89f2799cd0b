/*
 * Drives the coefficient service through raw loopback sockets and checks both what the peer sees
 * and what the access log records. Each service test starts a server with chosen limits on a
 * thread of its own, feeds it bytes by hand, and reads until enough answers or a close have come.
 * The server's callback stores log records under a mutex, and a test that needs the finished log
 * stops the server and joins the thread before looking. The last test has no server: it fills a
 * pipe that nobody reads, to show that the log queue drops lines rather than wait, and counts
 * them.
 */
#include "loopback.h"
#include "service/server/coefficient_server.h"
#include "service/server/log_queue.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ventrix {
namespace {

// The query carries sums of the mixed hard terms: a is the first two, b all three, c the last two.
// With a = b = c = 1 the third is b - a = 0, the second c - 0 = 1 and the first a - 1 = 0. Undoing
// the mixing takes atan(1) off the first, and scaling by K = 2 gives -1.5707963..., 2 and 0. The
// fourth number of the answer is K itself.
constexpr const char* validRequest =
    "GET /coefficients?a=1&b=1&c=1&x=0&y=0&z=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// With K = 2: s2 = 0, s1 = 1, s0 = -atan(1).
constexpr const char* validAnswer = "-1.5707963267948966 2 0 2\r\n";

// A connection to 127.0.0.1 kept open by the test, fed and read by hand; from another loopback
// address when `from` is given.
class Client {
public:
    // Reports no failure: m_fd is -1 afterwards. send() then does nothing, while read() waits out
    // its whole patience, because poll() ignores a negative descriptor, and closed() stays false.
    explicit Client(int port, const char* from = nullptr) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from != nullptr) {
            // The port stays 0, so the system picks a free one and only the source address is
            // fixed.
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Loops because one call may take only part of a long text. A failed send returns quietly,
    // since the server may close early on purpose and the test still wants to read what it
    // answered. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
    // SIGPIPE that would end the test program.
    void send(const std::string& text) const {
        std::size_t sent = 0;
        while (m_fd >= 0 && sent < text.size()) {
            const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads until `answers` status lines have come, the server closes, or `patience` passes.
    std::string read(int answers, std::chrono::milliseconds patience) {
        const auto end = std::chrono::steady_clock::now() + patience;
        // The text is kept from call to call, so `answers` counts from the start of the
        // connection: after read(1), a read(2) waits for one more status line. Asking for more
        // answers than will come is how the tests wait for the server to close.
        while (!m_closed && count(m_received, "HTTP/1.1 ") < answers) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // An error such as a reset counts as a close, just like an orderly end of the stream.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            m_received.append(chunk, static_cast<std::size_t>(n));
        }
        return m_received;
    }
    bool closed() const { return m_closed; }

    // The search resumes one character after each match, so overlapping matches count too.
    static int count(const std::string& text, const std::string& what) {
        int found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++found;
        }
        return found;
    }

private:
    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

// The service on 127.0.0.1 with the limits a test sets, logging to memory.
class ServiceLimits : public ::testing::Test {
protected:
    // Port 0 asks for any free port, and port() is used only after bind() has succeeded. The
    // callback takes the lock because records arrive while the test thread may be reading the log.
    // If bind() fails, the assertion leaves only this helper and no thread is started, which
    // TearDown() allows for.
    void start(ServerSettings settings) {
        settings.port = 0;
        m_server = std::make_unique<CoefficientServer>(settings, [this](const AccessRecord& r) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(r);
        });
        ASSERT_TRUE(m_server->bind());
        m_thread = std::thread([this] { m_server->serve(); });
    }
    // Tests also call this by hand to finish the log before checking it. The second call, by the
    // framework, finds the thread no longer joinable and does nothing. The join must come before
    // the fixture is destroyed, since destroying a joinable std::thread ends the program.
    void TearDown() override {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }
    int port() const { return m_server->port(); }

    // The refusals logged so far whose reason holds `words`, all from 127.0.0.1.
    std::vector<AccessRecord> refusals(const std::string& words) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<AccessRecord> found;
        for (const AccessRecord& r : m_log) {
            if (r.note.find(words) != std::string::npos) {
                found.push_back(r);
            }
        }
        return found;
    }

    std::unique_ptr<CoefficientServer> m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<AccessRecord> m_log;
};

// Sends four requests in one go, with a refused one in second place, to show that an error answer
// neither breaks the order nor ends the connection.
TEST_F(ServiceLimits, AnswersPipelinedRequestsInOrder) {
    start(ServerSettings{});
    Client client(port());
    client.send(std::string(validRequest) +
                "GET /coefficients?k=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                validRequest);
    const std::string received = client.read(4, std::chrono::seconds(5));
    ASSERT_EQ(Client::count(received, "HTTP/1.1 "), 4) << received;
    const std::size_t first = received.find(validAnswer);
    const std::size_t second = received.find("unknown key 'k'");
    const std::size_t third = received.find("\r\n\r\nok");
    const std::size_t fourth = received.rfind(validAnswer);
    // A text that is missing gives npos, the largest position, and breaks the chain. The first and
    // last look for the same answer from opposite ends, so a single copy of it gives equal
    // positions and fails as well.
    EXPECT_TRUE(first < second && second < third && third < fourth) << received;
    EXPECT_FALSE(client.closed()) << "the connection stays open for more";
}

TEST_F(ServiceLimits, RefusesAHeadOverTheLimitAndLogsThePeer) {
    ServerSettings settings;
    settings.maxHeaderBytes = 4096;
    start(settings);
    Client client(port());
    client.send("GET /coefficients HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " +
                std::string(20000, 'f') + "\r\n\r\n");
    const std::string received = client.read(1, std::chrono::seconds(5));
    EXPECT_EQ(received.compare(0, 12, "HTTP/1.1 431"), 0) << received.substr(0, 80);
    // No second answer is expected: asking for two makes the read go on until the server closes.
    client.read(2, std::chrono::seconds(5));
    EXPECT_TRUE(client.closed());
    // A head just under the limit is still served.
    Client fits(port());
    fits.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(3000, 'f') +
              "\r\n\r\n");
    EXPECT_NE(fits.read(1, std::chrono::seconds(5)).find("\r\n\r\nok"), std::string::npos);

    // Stopping the server first ensures that the log is finished before exactly one refusal is
    // demanded.
    TearDown();
    const auto refused = refusals("head over 4096 bytes");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].remoteAddress, "127.0.0.1");
    EXPECT_GT(refused[0].remotePort, 0);
    EXPECT_EQ(refused[0].status, 431);
    EXPECT_EQ(refused[0].target, "/coefficients");
}

// Announces 10^12 bytes and sends ten. A server that waited for the body would keep the client
// reading for its full 5 s, which the 4 s bound below tells apart from a prompt close.
TEST_F(ServiceLimits, AnswersAnAnnouncedBodyAtOnceAndCloses) {
    start(ServerSettings{});
    Client client(port());
    client.send("POST /coefficients HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Length: 1000000000000\r\n\r\n0123456789");
    const auto begin = std::chrono::steady_clock::now();
    const std::string received = client.read(2, std::chrono::seconds(5));
    EXPECT_EQ(received.compare(0, 12, "HTTP/1.1 405"), 0) << received;
    EXPECT_TRUE(client.closed()) << "the body is never read";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

TEST_F(ServiceLimits, RefusesConnectionsOverThePerAddressLimit) {
    ServerSettings settings;
    settings.maxConnectionsPerAddress = 2;
    start(settings);
    Client first(port());
    // Held by pointer so that this one connection can be closed in the middle of the test.
    auto second = std::make_unique<Client>(port());
    for (Client* held : {&first, second.get()}) {
        // An answer proves the service holds the connection.
        held->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(Client::count(held->read(1, std::chrono::seconds(5)), "HTTP/1.1 200"), 1);
    }
    Client third(port());
    third.send(validRequest);
    // The third connection is closed without an HTTP answer; the refusal shows only in the log.
    // The later read returns at once, as the close has already been seen.
    third.read(1, std::chrono::seconds(5));
    EXPECT_TRUE(third.closed());
    EXPECT_EQ(Client::count(third.read(1, std::chrono::seconds(1)), "HTTP/1.1"), 0);
    const auto refused = refusals("connections open from this address");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].remoteAddress, "127.0.0.1");
    EXPECT_GT(refused[0].remotePort, 0);

    // A closed connection makes room again.
    second.reset();
    // The service notices the close in its own time, so the first attempts may still be refused.
    // The test passes on the first valid answer and fails only after 50 tries.
    for (int attempt = 0; attempt < 50; ++attempt) {
        Client again(port());
        again.send(validRequest);
        if (again.read(1, std::chrono::seconds(2)).find(validAnswer) != std::string::npos) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no room after a connection closed";
}

// Tells a limit on the whole request from one on silence. If each byte restarted the clock, the
// loop would run its full 5 s and closed() would still be false.
TEST_F(ServiceLimits, ClosesASlowHeadAfterTheRequestTime) {
    ServerSettings settings;
    settings.requestTimeoutSeconds = 1;
    start(settings);
    Client slow(port());
    const auto begin = std::chrono::steady_clock::now();
    slow.send("GET /coefficients?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // One byte of a header every 200 ms: it is never silent, but never done either.
    while (!slow.closed() && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
        slow.send("X");
        // Sets the pace of one byte per 200 ms and is also where a close is noticed.
        slow.read(1, std::chrono::milliseconds(200));
    }
    const auto lasted = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(slow.closed());
    // The 900 ms leave some slack below the 1 s limit.
    EXPECT_GE(lasted, std::chrono::milliseconds(900));
    EXPECT_LT(lasted, std::chrono::seconds(4));
    TearDown();
    const auto refused = refusals("no complete request within 1 s");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(refused[0].target, "/coefficients?a=1");
}

// Heads within the header limit that the library once held unanswered until the time limit:
// its per-connection memory ran out on their entries. Each is answered at once now.
TEST_F(ServiceLimits, AnswersEveryHeadUnderTheLimitAtOnce) {
    start(ServerSettings{});
    // Builds k0=1&k1=1&... when given "k", which makes every name different, and otherwise the
    // bare text repeated: three of "a" give a&a&a.
    const auto parameters = [](std::size_t count, const std::string& each) {
        std::string query;
        for (std::size_t i = 0; i < count; ++i) {
            query += (i == 0 ? "" : "&") + each + (each == "k" ? std::to_string(i) + "=1" : "");
        }
        return query;
    };
    // The 64 bytes leave room for the request line and line ends. With room / 2 parameters the
    // query takes at most room - 1 bytes, and the 26 around it keep the head under the limit. The
    // last case puts room + 100 bytes in one header and so goes over.
    const std::size_t room = ServerSettings{}.maxHeaderBytes - 64;
    std::string headerLines;
    for (std::size_t i = 0; i < room / 4; ++i) {
        headerLines += "a:\r\n";
    }
    const struct {
        const char* name;
        std::string head;
        std::vector<int> statuses; // any of these
    } cases[] = {
        {"150 parameters",
         "GET /coefficients?" + parameters(150, "k") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400}},
        {"2,000 parameters in 4 KB",
         "GET /coefficients?" + parameters(2000, "a") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {414}},
        {"parameters up to the limit",
         "GET /healthz?" + parameters(room / 2, "a") + " HTTP/1.1\r\n\r\n",
         {200}},
        {"header lines up to the limit",
         "GET /healthz HTTP/1.1\r\n" + headerLines + "\r\n",
         {200, 431}},
        {"a head over the limit",
         "GET /healthz HTTP/1.1\r\nX: " + std::string(room + 100, 'x') + "\r\n\r\n",
         {431}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port());
        const auto begin = std::chrono::steady_clock::now();
        client.send(c.head);
        const std::string received = client.read(1, std::chrono::seconds(3));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        ASSERT_GE(received.size(), 12u) << "no answer";
        // "HTTP/1.1 " is 9 characters long, so the status is characters 9 to 11; hence the check
        // for at least 12.
        const int status = std::stoi(received.substr(9, 3));
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
            << received.substr(0, 200);
    }
}

// Refusals and 4xx answers, from any number of addresses, share one limit of lines a second;
// what is left out is told in count lines, the last when the service stops, so every one is
// accounted for. Other answers are not limited.
TEST_F(ServiceLimits, LimitsRefusalAndClientErrorLinesTogether) {
    ServerSettings settings;
    settings.maxConnectionsPerAddress = 1;
    start(settings);
    const auto begin = std::chrono::steady_clock::now();
    Client held(port());
    held.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(Client::count(held.read(1, std::chrono::seconds(5)), "HTTP/1.1 200"), 1);
    constexpr int refusedAttempts = 150;
    for (int i = 0; i < refusedAttempts; ++i) {
        Client refused(port());
        refused.read(1, std::chrono::seconds(2));
        ASSERT_TRUE(refused.closed());
    }
    constexpr int addresses = 50;
    constexpr int requestsEach = 4;
    for (int i = 0; i < addresses; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i);
        Client bad(port(), from.c_str());
        std::string requests;
        for (int r = 0; r < requestsEach; ++r) {
            requests += "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        bad.send(requests);
        ASSERT_EQ(Client::count(bad.read(requestsEach, std::chrono::seconds(5)), " 404 "),
                  requestsEach)
            << from;
    }
    // Stopped by hand because the last count line is written at the stop. TearDown() then finds
    // nothing left to join.
    m_server->stop();
    m_thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    std::size_t limited = 0;
    std::size_t leftOut = 0;
    std::size_t countLines = 0;
    std::string counts;
    for (const AccessRecord& r : m_log) {
        if (r.status == 200) {
            EXPECT_EQ(r.target, "/healthz");
        } else if (!r.remoteAddress.empty()) {
            ++limited;
        } else if (const std::size_t mark = r.note.find(" more lines left out");
                   mark != std::string::npos) {
            ++countLines;
            counts += r.note + "\n";
            // The number stands between the first four characters of the note and the mark.
            leftOut += std::stoul(r.note.substr(4, mark - 4));
            EXPECT_NE(r.note.find("refusals and 4xx answers"), std::string::npos) << r.note;
        }
    }
    // Every refusal and 404 is a line of its own or counted in one.
    EXPECT_EQ(limited + leftOut,
              static_cast<std::size_t>(refusedAttempts + addresses * requestsEach));
    EXPECT_GE(countLines, 1u);
    // Ten a second, counted from the first.
    EXPECT_LE(limited, 10 * (static_cast<std::size_t>(seconds) + 1)) << seconds << " s";
    // By kind and address.
    EXPECT_NE(counts.find("refused or closed"), std::string::npos) << counts;
    EXPECT_NE(counts.find("answered 404"), std::string::npos) << counts;
    EXPECT_NE(counts.find("addresses, most from 127.0.0."), std::string::npos) << counts;
}

// A connection that never completes its request line is closed by the time limit and logged
// as such, as is one kept open in silence after its answer.
TEST_F(ServiceLimits, LogsATimeOutBeforeTheRequestLine) {
    ServerSettings settings;
    settings.requestTimeoutSeconds = 1;
    start(settings);
    Client silent(port());
    Client partial(port());
    partial.send("GET /coeffic");
    Client keptAlive(port());
    keptAlive.send(validRequest);
    ASSERT_EQ(Client::count(keptAlive.read(1, std::chrono::seconds(5)), "HTTP/1.1 200"), 1);
    for (Client* client : {&silent, &partial, &keptAlive}) {
        // keptAlive already holds one answer, so only a request for two makes the read wait for
        // its close.
        client->read(2, std::chrono::seconds(4));
        EXPECT_TRUE(client->closed());
    }
    TearDown();
    EXPECT_EQ(refusals("closed: no request line within 1 s of connecting").size(), 2u);
    EXPECT_EQ(refusals("closed: no request line within 1 s of the last answer").size(), 1u);
}

// Pushes about 4 MB into a queue of 16 KiB with no reader. If push() waited for room, the first
// loop would never end, since the reader starts only after it.
TEST(LogQueue, NeverWaitsForAReaderAndCountsWhatItDrops) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    constexpr std::size_t lines = 20000;
    {
        LogQueue log(ends[1], 16 * 1024);
        // Nothing reads the pipe: it fills after a few hundred lines and the writer blocks.
        for (std::size_t i = 0; i < lines; ++i) {
            log.push("line " + std::to_string(i) + " " + std::string(200, 'x'));
        }
        EXPECT_GT(log.dropped(), 0u);
        EXPECT_LT(log.dropped(), lines);
        std::string all;
        std::thread reader([&] {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
                if (n <= 0) {
                    return;
                }
                all.append(chunk, static_cast<std::size_t>(n));
            }
        });
        // Gives the writer up to 10 s to empty the queue now that the pipe is being read. The
        // write end is closed only after that, and before the join: the reader returns on end of
        // file, which comes once no write end is open.
        EXPECT_TRUE(log.stop(std::chrono::seconds(10)));
        ::close(ends[1]);
        reader.join();
        EXPECT_EQ(all.compare(0, 7, "line 0 "), 0);
        // The counts come in as the writer catches up; together they are every line dropped.
        const std::string mark = "ventrix-service: ";
        const std::string tail = " log lines dropped: the log was not read fast enough\n";
        std::size_t reported = 0;
        for (std::size_t at = all.find(mark); at != std::string::npos;
             at = all.find(mark, at + 1)) {
            const std::size_t end = all.find('\n', at);
            // Checks the words after the number; stoul below stops at the blank that ends it.
            ASSERT_EQ(all.compare(all.find(' ', at + mark.size()), tail.size(), tail), 0)
                << all.substr(at, end - at);
            reported += std::stoul(all.substr(at + mark.size()));
        }
        EXPECT_EQ(reported, log.dropped());
        EXPECT_EQ(Client::count(all, "\nline "), static_cast<int>(lines - 1 - reported));
    }
    ::close(ends[0]);
}

} // namespace
} // namespace ventrix
