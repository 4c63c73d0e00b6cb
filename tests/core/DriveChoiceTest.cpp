/*
 * Tests choosing an install drive from rows of root, drive type and free bytes. Only fixed drives
 * other than C: with at least 1 GiB free count. The one with the most whole GiB free wins, the
 * earlier row wins a tie, and "" means no drive qualifies. A second test splits a NUL-separated
 * root list.
 */
#include "app/DriveChoice.h"

#include <gtest/gtest.h>

#include <vector>

namespace qorvex::app {
namespace {

constexpr std::uint64_t kGiB = 1073741824;
constexpr unsigned kRemovable = 2, kFixed = 3, kNetwork = 4, kOptical = 5;

// In the tie case, 200 GiB + 5 and 200 GiB + kGiB − 1 both floor to 200 whole GiB, so D: keeps its
// place.
TEST(ChooseInstallDrive, Table) {
    static const struct {
        const char* name;
        std::vector<DriveRow> drives;
        const char* chosen;
    } kCases[] = {
        {"most free wins", {{"C:\\", kFixed, 900 * kGiB}, {"D:\\", kFixed, 100 * kGiB}, {"E:\\", kFixed, 300 * kGiB}},
         "E:\\"},
        {"equal whole GiB keep the earlier",
         {{"D:\\", kFixed, 200 * kGiB + 5}, {"E:\\", kFixed, 200 * kGiB + kGiB - 1}}, "D:\\"},
        {"under 1 GiB never", {{"D:\\", kFixed, kGiB - 1}}, ""},
        {"exactly 1 GiB", {{"D:\\", kFixed, kGiB}}, "D:\\"},
        {"removable, network, optical never",
         {{"D:\\", kRemovable, 900 * kGiB}, {"E:\\", kNetwork, 900 * kGiB}, {"F:\\", kOptical, 900 * kGiB},
          {"G:\\", kFixed, 2 * kGiB}},
         "G:\\"},
        {"only C", {{"C:\\", kFixed, 900 * kGiB}}, ""},
        {"nothing at all", {}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseInstallDrive(c.drives), c.chosen);
    }
}

TEST(SplitDriveStrings, RootsInOrder) {
    // The 13 bytes are three roots, each ending in NUL, plus a final NUL. The length is passed so
    // string_view does not stop at the first NUL.
    EXPECT_EQ(SplitDriveStrings(std::string_view("C:\\\0D:\\\0Z:\\\0\0", 13)),
              (std::vector<std::string>{"C:\\", "D:\\", "Z:\\"}));
    EXPECT_TRUE(SplitDriveStrings("").empty());
}

}  // namespace
}  // namespace qorvex::app
