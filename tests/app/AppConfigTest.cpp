// The account API's base URL as the program reads it, built here with no
// address of its own (QORVEX_ACCOUNT_API_BASE_DEFAULT is empty for this
// executable), so the environment alone decides.
#include "app/ui/AppConfig.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qorvex::app {
namespace {

TEST(AccountApiBaseUrl, EmptyMeansNotConfiguredAndAnyValueEndsInASlash) {
    static const struct {
        std::optional<std::string> environment;  // nothing: the variable is unset
        std::string expected;
    } kCases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://api.example/v2", "http://api.example/v2/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.environment.value_or("(unset)"));
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", c.environment ? c.environment->c_str() : nullptr);
        EXPECT_EQ(AccountApiBaseUrl(), c.expected);
    }
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", nullptr);
}

}  // namespace
}  // namespace qorvex::app
