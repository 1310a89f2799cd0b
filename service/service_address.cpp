#include "service/service_address.h"

#include "solver/coefficient_exchange.h"

#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>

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

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Parsed as the fetch will parse it, so an address accepted here is one libcurl can open.
bool hasHost(const std::string& address) {
    std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return false;
    }
    const bool named = host[0] != '\0';
    curl_free(host);
    return named;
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
    if (!hasHost(std::string(address))) {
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
