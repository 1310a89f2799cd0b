#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ventrix {

// The environment variable that names the coefficient service when no option does.
constexpr const char* serviceAddressVariable = "VENTRIX_SERVICE_ADDRESS";

enum class AddressCheck : int {
    Valid = 0,
    Empty = 1,     // no address given
    NotHttp = 2,   // the scheme is not http or https
    Malformed = 3, // not an absolute URL with a host
    HasQuery = 4,  // holds '?' or '#', which would garble or cut off the query sent after it
    TooLong = 5,   // longer than maxServiceAddressLength: no room left for the query
};

// Whether `address` can serve as the coefficient service address: an absolute http or https
// URL without query or fragment, at most maxServiceAddressLength characters. Its host is
// checked through the HTTP client module, loading it; without the module that check is left to
// the run that opens the internet session, which then fails with the reason.
AddressCheck checkServiceAddress(std::string_view address);

// The sentence a front end shows when it refuses an address; empty for Valid.
std::string describeAddressCheck(AddressCheck check);

// The address named by VENTRIX_SERVICE_ADDRESS; nothing when it is unset or empty.
std::optional<std::string> serviceAddressFromEnvironment();

} // namespace ventrix
