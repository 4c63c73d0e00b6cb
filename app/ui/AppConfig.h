#pragma once

#include <string>

namespace qorvex::app {

// The account API's base URL (plain HTTP, ending in "/"): the value built in
// at configure time, or QORVEX_ACCOUNT_API_BASE from the environment when set
// (tests and the demo point it at a local service). Empty when neither
// holds a value: the account API is then not configured.
std::string AccountApiBaseUrl();

// The value of an environment variable, empty when unset.
std::string EnvironmentText(const char* name);

}  // namespace qorvex::app
