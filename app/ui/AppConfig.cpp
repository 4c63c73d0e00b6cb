#include "app/ui/AppConfig.h"

#include <windows.h>

#include "BuiltInAddresses.h"

namespace qorvex::app {

std::string EnvironmentText(const char* name) {
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) return {};
    std::string value(needed, '\0');
    const DWORD n = GetEnvironmentVariableA(name, value.data(), needed);
    value.resize(n < needed ? n : 0);
    return value;
}

std::string AccountApiBaseUrl() {
    std::string base = EnvironmentText("QORVEX_ACCOUNT_API_BASE");
    if (base.empty()) base = QORVEX_ACCOUNT_API_BASE_DEFAULT;
    // Nothing built in and nothing given: not configured. Every request then
    // fails as an unreachable service would, and none goes to a guessed
    // address.
    if (base.empty()) return base;
    // Every address is built as base + "api/login": keep the slash it needs.
    if (base.back() != '/') base += '/';
    return base;
}

}  // namespace qorvex::app
