/*
 * Tests how content addresses are formed and how a not-found page is recognised. Ticks are written
 * as signed 32-bit numbers, and list, signature, digest and mirror URLs are all built from one
 * base. The not-found scan is given bodies in random pieces and must report the marker no matter
 * where the cuts fall. The random generator has a fixed seed, so every run makes the same cuts.
 */
#include "sync/ContentUrls.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qorvex::sync {
namespace {

TEST(TickQuery, SignedThirtyTwoBit) {
    static const struct {
        std::uint32_t tick;
        const char* text;
    } kCases[] = {
        {0, "0"},
        {1734012, "1734012"},
        {2147483647u, "2147483647"},
        {2147483648u, "-2147483648"},
        {4294967295u, "-1"},
        {3000000000u, "-1294967296"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tick);
        EXPECT_EQ(TickQuery(c.tick), c.text);
    }
}

TEST(ContentUrls, Forms) {
    const std::string base = "http://content.example:8080/cafe";
    // The list name is followed by "?" and the signed tick, so a tick of 2^31 shows as a negative
    // query.
    EXPECT_EQ(ListUrl(base, kProgramFolderListName, 2147483648u), base + "/md5_server.txt?-2147483648");
    EXPECT_EQ(ListUrl(base, kClientPackageListName, 42), base + "/md5.txt?42");
    EXPECT_EQ(SignatureUrl(base, kProgramFolderListName, 2147483648u), base + "/md5_server.txt.minisig?-2147483648");
    EXPECT_EQ(SignatureUrl(base, kClientPackageListName, 42), base + "/md5.txt.minisig?42");
    EXPECT_EQ(DigestUrl(base, "0cc175b9c0f1b6a831c399e269772661"),
              base + "/md5data/0cc175b9c0f1b6a831c399e269772661.dat");
    // The mirror path's backslashes become slashes, and its leading one becomes the separator
    // after the base.
    EXPECT_EQ(MirrorUrl(base, "\\nginx\\html\\a.js"), base + "/nginx/html/a.js");
}

// The marker is found wherever the body is cut into pieces, and only there.
TEST(NotFoundScan, FindsMarkerAcrossPieceBoundaries) {
    const std::string marker(kNotFoundMarker);
    const std::string page = "<html>\r\n" + marker + "\r\n<body></body></html>";
    // A near miss: the marker without its last byte, then 'X', then the marker without its first
    // byte. Partial matches run up to the cuts, but no whole marker is present.
    const std::string almost = "<html>\r\n" + marker.substr(0, marker.size() - 1) + "X" + marker.substr(1);
    std::mt19937 rng(7);
    for (const auto& [body, found] : {std::pair{page, true}, std::pair{almost, false},
                                      std::pair{marker, true}, std::pair{std::string(), false}}) {
        // 200 rounds per body vary the cuts, so the marker straddles many different boundaries.
        for (int round = 0; round < 200; ++round) {
            NotFoundScan scan;
            std::size_t at = 0;
            while (at < body.size()) {
                // Pieces are 1 to 50 bytes, clipped to what is left of the body.
                const std::size_t piece = std::min<std::size_t>(body.size() - at, 1 + rng() % 50);
                scan.Feed(AsBytes(std::string_view(body).substr(at, piece)));
                at += piece;
            }
            ASSERT_EQ(scan.Found(), found) << body;
            // Size counts every byte fed, whether or not the marker was found; for the empty body
            // it is 0.
            ASSERT_EQ(scan.Size(), body.size());
        }
    }
}

}  // namespace
}  // namespace qorvex::sync
