/*
 * Checks ResolveLocation, which turns a redirect's Location value into the absolute URL to fetch
 * next, against a fixed base. One table holds the reference examples and another holds malformed
 * or oversized values. Each row is compared as an exact string, so every byte of the result
 * counts, including embedded NULs.
 */
#include "account/UrlRules.h"

#include <gtest/gtest.h>

#include <string>

namespace qorvex::account {
namespace {

// The examples of RFC 3986, section 5.4, with base "http://a/b/c/d;p?q".
// Fragments are never sent, so the resolved URL leaves them out.
TEST(ResolveLocation, Rfc3986Examples) {
    // Every row in this table is resolved against the same base. Only the expected result changes,
    // so a failure points at one reference form.
    static const struct {
        const char* location;
        const char* resolved;
    } kCases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"http:g", "http:g"},
    };
    // SCOPED_TRACE tags each failure with its location, because EXPECT_EQ alone would not show
    // which row of the loop failed.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ResolveLocation("http://a/b/c/d;p?q", c.location), c.resolved);
    }
    EXPECT_EQ(ResolveLocation("http://h:8080", "x?1"), "http://h:8080/x?1");
}

// Location values as a broken or hostile server may send them: never more
// than the resolution says, never a crash.
TEST(ResolveLocation, WhatAServerMaySend) {
    // The members are std::string so that rows can hold built-up values and the embedded NUL of
    // the last row.
    static const struct {
        std::string base, location, resolved;
    } kCases[] = {
        {"http://h/a/b", std::string(200, '.') + "/x", "http://h/a/" + std::string(200, '.') + "/x"},
        {"http://h/a/b", "../../../../../../../../x", "http://h/x"},
        {"http://h/a/b", "/..", "http://h/"},
        {"http://h/a/b", "?", "http://h/a/b?"},
        {"http://h/a/b", "#", "http://h/a/b"},
        {"http://h/a/b", "//other/x/../y", "http://other/x/../y"},
        {"", "x", ":x"},
        {"http://h", "", "http://h"},
        {"http://h/a", std::string("x\0y", 3), std::string("http://h/x\0y", 12)},
    };
    for (const auto& c : kCases) {
        // The trace is cut to 40 bytes so that the 200-dot row does not flood the failure output.
        SCOPED_TRACE(c.location.substr(0, 40));
        // The comparison is exact, so the ":x" result for an empty base and the NUL inside the
        // last result are both pinned.
        EXPECT_EQ(ResolveLocation(c.base, c.location), c.resolved);
    }
}

}  // namespace
}  // namespace qorvex::account
