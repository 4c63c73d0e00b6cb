#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qorvex::webservice {

// The message text for a ShellExecute result of 32 or less (GBK): the
// platform's error codes that have a text of their own, and the code as
// decimal text for every other value.
std::string ShellExecuteErrorText(std::int64_t code);

// The first line of an HTTP answer: "HTTP/1.x", a space and a three-digit
// status ("HTTP/1.1 200 OK"); whatever status, it shows a server answering.
bool IsStatusLine(std::string_view line);

// An executable name as process names are compared: ASCII letters A to Z
// turned to lower case, every double-byte GBK character left as it is (its
// trail byte may look like an upper-case letter).
std::string ImageNameKey(std::string_view name);

}  // namespace qorvex::webservice
