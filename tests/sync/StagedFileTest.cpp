// Replacing a file someone is reading at that moment (the web server sending
// the page to a client, a virus scanner): Wine refuses a rename over any
// open file, Windows over one opened without FILE_SHARE_DELETE.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SyncTestSupport.h"
#include "support/win/Handles.h"
#include "sync/SyncFiles.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(StagedFileCommit, WaitsOutABriefReaderOfTheTargetButNotALongOne) {
    static const struct {
        const char* what;
        std::chrono::milliseconds held;
        bool replaced;
    } kCases[] = {
        {"a read that ends within moments", 200ms, true},
        {"a file held open for long", 2000ms, false},
    };
    const std::string folder = EmptyTempFolder("qorvex-staged-commit");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string target = folder + "\\index.html";
        ASSERT_TRUE(WriteFileBytes(target, "old"));
        sync::StagedFile staged(target, ".qorvex-sync");
        ASSERT_TRUE(staged.Open());
        ASSERT_TRUE(staged.Write(AsBytes("new")));
        ASSERT_TRUE(staged.Seal());

        // Shared for everything, as a well-behaved reader opens it.
        win::UniqueHandle reader(CreateFileA(target.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        std::thread readerEnds([&] {
            std::this_thread::sleep_for(c.held);
            reader.reset();
        });
        const bool committed = staged.Commit();
        readerEnds.join();

        EXPECT_EQ(committed, c.replaced);
        EXPECT_EQ(ReadFileBytes(target), std::optional<std::string>(c.replaced ? "new" : "old"));
        staged.Discard();
        EXPECT_FALSE(ReadFileBytes(target + ".qorvex-sync")) << "nothing staged is left";
    }
    RemoveTree(folder);
}

}  // namespace
}  // namespace qorvex::test
