/*
 * Checks which service addresses are accepted, what text explains a refusal, and how the address
 * is taken from the environment. The cases pair an address with its expected verdict, and the same
 * verdict is then put through the description.
 */
#include "service/service_address.h"
#include "solver/coefficient_exchange.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace ventrix {
namespace {

TEST(ServiceAddress, AcceptsOnlyAbsoluteHttpUrlsThatLeaveRoomForTheQuery) {
    const std::string root = "http://127.0.0.1:8080/";
    // Pads the path so that the address has exactly maxServiceAddressLength characters; one more
    // "q" must tip it over.
    const std::string longest = root + std::string(maxServiceAddressLength - root.size(), 'p');
    const struct {
        const char* name;
        std::string address;
        AddressCheck check;
    } cases[] = {
        {"loopback service", "http://127.0.0.1:8080/coefficients", AddressCheck::Valid},
        {"https with a host name", "https://coefficients.example.org/v1", AddressCheck::Valid},
        {"scheme in capitals", "HTTP://127.0.0.1/coefficients", AddressCheck::Valid},
        {"longest address", longest, AddressCheck::Valid},
        {"one character too long", longest + "q", AddressCheck::TooLong},
        {"empty", "", AddressCheck::Empty},
        {"no scheme", "127.0.0.1:8080/coefficients", AddressCheck::NotHttp},
        {"ftp", "ftp://127.0.0.1/coefficients", AddressCheck::NotHttp},
        {"file", "file:///etc/hosts", AddressCheck::NotHttp},
        {"scheme only", "http://", AddressCheck::Malformed},
        {"blank inside", "http://127.0.0.1/coeff icients", AddressCheck::Malformed},
        {"query of its own", "http://127.0.0.1/coefficients?k=2", AddressCheck::HasQuery},
        {"fragment", "http://127.0.0.1/coefficients#top", AddressCheck::HasQuery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkServiceAddress(c.address), c.check);
        // Only a valid address has no text to show, so each kind of refusal listed must explain
        // itself.
        EXPECT_EQ(describeAddressCheck(c.check).empty(), c.check == AddressCheck::Valid);
    }
}

// The limit in the message is taken from the constant, so the text has to follow when the constant
// changes.
TEST(ServiceAddress, TooLongSaysTheLimit) {
    const std::string text = describeAddressCheck(AddressCheck::TooLong);
    EXPECT_NE(text.find(std::to_string(maxServiceAddressLength) + " characters"), std::string::npos)
        << text;
    EXPECT_NE(text.find("512-byte request"), std::string::npos) << text;
}

// A variable that is set but empty counts as not set. The variable is removed again at the end,
// because the environment is shared by every later test in the process.
TEST(ServiceAddress, ComesFromTheEnvironmentWhenSet) {
    ::unsetenv(serviceAddressVariable);
    EXPECT_EQ(serviceAddressFromEnvironment(), std::nullopt);
    ::setenv(serviceAddressVariable, "", 1);
    EXPECT_EQ(serviceAddressFromEnvironment(), std::nullopt);
    ::setenv(serviceAddressVariable, "http://127.0.0.1:8080/coefficients", 1);
    EXPECT_EQ(serviceAddressFromEnvironment(), "http://127.0.0.1:8080/coefficients");
    ::unsetenv(serviceAddressVariable);
}

} // namespace
} // namespace ventrix
