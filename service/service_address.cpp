#include "service/service_address.h"

#include "service/internet_session.h"
#include "solver/coefficient_exchange.h"

#include <cctype>
#include <cstdlib>

namespace ventrix {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::tolower(c) != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

AddressCheck checkServiceAddress(std::string_view address) {
    if (address.empty()) {
        return AddressCheck::Empty;
    }
    if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) {
        return AddressCheck::NotHttp;
    }
    if (address.find_first_of("?#") != std::string_view::npos) {
        return AddressCheck::HasQuery;
    }
    if (address.size() > maxServiceAddressLength) {
        return AddressCheck::TooLong;
    }
    // Parsed as the fetch will parse it, so an address accepted here is one libcurl can open.
    // Without the HTTP client the address cannot be used at all, and saying so is left to the
    // run that would use it: a command that asks no service has no reason to fail.
    std::string noClient;
    if (const HttpClientModule* client = httpClientModule(noClient);
        client != nullptr && !client->urlHasHost(std::string(address).c_str())) {
        return AddressCheck::Malformed;
    }
    return AddressCheck::Valid;
}

std::string describeAddressCheck(AddressCheck check) {
    switch (check) {
    case AddressCheck::Valid:
        return {};
    case AddressCheck::Empty:
        return "no coefficient service address is given";
    case AddressCheck::NotHttp:
        return "the coefficient service address must begin with http:// or https://";
    case AddressCheck::Malformed:
        return "the coefficient service address is not a valid URL with a host name";
    case AddressCheck::HasQuery:
        return "the coefficient service address must not contain '?' or '#': the query is "
               "added to it";
    case AddressCheck::TooLong:
        return "the coefficient service address is longer than " +
               std::to_string(maxServiceAddressLength) +
               " characters, which leaves no room for the query in the " +
               std::to_string(requestBufferSize) + "-byte request";
    }
    return "the coefficient service address is not usable";
}

std::optional<std::string> serviceAddressFromEnvironment() {
    const char* value = std::getenv(serviceAddressVariable);
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace ventrix
