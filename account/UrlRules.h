#pragma once

#include <string>
#include <string_view>

namespace qorvex::account {

// The URL a Location value names, resolved against the URL of the reply
// that carried it (RFC 3986, section 5.2); an absolute value is taken as is
// and the fragment is dropped, as it is never sent. Pure text work on what
// a server sent: no platform, tested natively and fuzzed.
std::string ResolveLocation(std::string_view baseUrl, std::string_view location);

}  // namespace qorvex::account
