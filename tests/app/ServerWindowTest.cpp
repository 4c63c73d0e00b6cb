// The activity log and the notification icon of ServerWindow.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "AssetIds.h"
#include "UiTestSupport.h"
#include "app/LogLine.h"
#include "app/WindowLayouts.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Assets.h"
#include "app/ui/Form.h"
#include "app/ui/TrayIcon.h"
#include "app/ui/UiTask.h"

namespace qorvex::app {
namespace {

using namespace std::chrono_literals;

// Window message the tests send to the server window as its notification callback: the icon id 100
// goes in wParam and the mouse event in lParam.
constexpr UINT kTrayCallback = 0x8064;

// Same fixture shape as the install panel tests, but for ServerWindow. TearDown removes the tray
// icon before it closes the window, so no icon outlives the test's window.
class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const EventBinding& b : ProgramEventTable()) {
            if (b.event != FormEvent::Created) events_.push_back(b);
        }
        UseFormTables(ProgramLayouts(), events_);
        server_ = Form::Load(FormId::ServerWindow, false);
        ASSERT_NE(server_, nullptr);
        hwnd_ = server_->Handle();
    }
    void TearDown() override {
        RemoveTrayIcon();
        if (Form* f = Form::Find(FormId::ServerWindow)) f->Close();
        test::PumpFor(20ms);
        UseProgramTables();
    }

    std::string LogText() const { return server_->Text(server::LogBox); }

    // True when exactly one notification icon of the window is present:
    // deleting it succeeds once.
    bool DeleteIcon() const {
        // The icon is named by the window handle and uID 100. NIM_DELETE fails when no such icon
        // exists, so a second delete after a successful one returns false.
        NOTIFYICONDATAA nid = {};
        nid.cbSize = sizeof nid;
        nid.hWnd = hwnd_;
        nid.uID = 100;
        return Shell_NotifyIconA(NIM_DELETE, &nid) != FALSE;
    }

    std::vector<EventBinding> events_;
    Form* server_ = nullptr;
    HWND hwnd_ = nullptr;
};

// Splits at each "\r\n" and drops the separator. A trailing fragment without one is not returned
// and fails the check below: "a\r\nb" gives {"a"}, with start left at 3 instead of 4.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text ends with a whole line";
    return lines;
}

std::string Message(int thread, int index) {
    return "worker " + std::to_string(thread) + " line " + std::to_string(index) + " " +
           std::string(static_cast<std::size_t>(index % 7) * 10, 'x');
}

TEST_F(ServerWindowTest, AppendsFromManyThreadsArriveWholeAndInOrder) {
    constexpr int kThreads = 4, kPerThread = 150;
    // A first line with non-ASCII text, checked below to arrive intact and ahead of every worker's
    // lines.
    AppendLogLine("启动完毕");
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                AppendLogLine(Message(t, i));
            }
        });
    }
    for (auto& w : workers) w.join();
    // Waits for all 601 lines (1 + 4 × 150), because appends from the worker threads reach the
    // edit control only when this thread runs them.
    ASSERT_TRUE(test::PumpUntil([&] { return Lines(LogText()).size() == 1 + kThreads * kPerThread; }));

    const std::vector<std::string> lines = Lines(LogText());
    EXPECT_NE(lines[0].find("]  启动完毕"), std::string::npos);
    std::map<int, int> next;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        ASSERT_EQ(line[0], '[') << line;
        // Each line is "[...]  message". body is the offset of the "]", so body + 3 starts the
        // message and body + 10 skips "]  worker " to land on the thread number.
        const std::size_t body = line.find("]  worker ");
        ASSERT_NE(body, std::string::npos) << line;
        int thread = -1, index = -1;
        std::istringstream in(line.substr(body + 10));
        std::string word;
        in >> thread >> word >> index;
        EXPECT_EQ(line.substr(body + 3), Message(thread, index)) << "the line arrived whole";
        // next[thread] starts at 0 through the map's default and counts up, so a lost, repeated or
        // reordered line of one thread fails here.
        EXPECT_EQ(index, next[thread]++) << "each thread's lines in the order it appended them";
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(ServerWindowTest, LogDropsItsOldestWholeLinesPastTheLimit) {
    constexpr std::size_t kLimit = 64 * 1024;
    SetLogTextLimit(kLimit);
    const std::string message(1000, 'm');
    // At most 65 lines of about 1000 characters fit in 65536 (65536 / 1000 = 65), so 195 lines add
    // about three times the limit and force old lines out.
    const int total = static_cast<int>(kLimit / 1000) * 3;
    for (int i = 0; i < total; ++i) AppendLogLine(std::to_string(i) + message);
    // Runs the queued appends now, while the 64 KiB limit set above is still in force.
    RunPendingUiTasks();
    SetLogTextLimit(kLogTextLimit);
    const std::string text = LogText();
    EXPECT_LE(text.size(), kLimit);
    // More than half the limit must remain, so the trimming drops only old lines and does not
    // clear the log.
    EXPECT_GT(text.size(), kLimit / 2);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    // The newest line, "194" followed by 1000 'm', must be the last one kept.
    EXPECT_EQ(lines.back().substr(lines.back().find("]  ") + 3), std::to_string(total - 1) + message);
    for (const std::string& line : lines) ASSERT_EQ(line[0], '[') << "only whole lines were dropped";
}

// A line logged before ServerWindow exists (a list refused at start, before
// the sign-in) is shown once it does, first and in order, ahead of the
// first line logged then; only the first hundred such lines wait.
TEST_F(ServerWindowTest, LinesFromBeforeServerWindowShowFirstOnceItIs) {
    // With the window closed, the next 150 appends happen while no ServerWindow exists.
    server_->Close();
    server_ = nullptr;
    for (int i = 0; i < 150; ++i) AppendLogLine("early " + std::to_string(i));
    RunPendingUiTasks();  // must not fail
    server_ = Form::Load(FormId::ServerWindow, false);
    ASSERT_NE(server_, nullptr);
    hwnd_ = server_->Handle();
    EXPECT_EQ(LogText(), "") << "shown with the next line, not before";

    AppendLogLine("启动完毕");
    RunPendingUiTasks();
    const std::vector<std::string> messages = test::LogMessages(LogText());
    // 100 early lines plus the new one: of the 150 early lines only the first 100 are kept, so the
    // count is 101, not 151.
    ASSERT_EQ(messages.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(messages[i], "early " + std::to_string(i));
    EXPECT_EQ(messages.back(), "启动完毕");
    AppendLogLine("later");
    RunPendingUiTasks();
    EXPECT_EQ(test::LogMessages(LogText()).size(), 102u) << "they are shown once";
}

TEST_F(ServerWindowTest, GoToTrayTwiceLeavesOneIconAndHidesTheWindow) {
    server_->Show(true);
    GoToTray();
    // A second call must not add a second icon; the two deletes below tell one icon from two.
    GoToTray();
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_TRUE(DeleteIcon()) << "an icon was added";
    EXPECT_FALSE(DeleteIcon()) << "and only one";
}

TEST_F(ServerWindowTest, CloseAndMinimiseGoToTrayAndNeverEndTheProgram) {
    for (int button : {server::ServerCloseButton, server::MinimiseButton, server::ServerCloseButton}) {
        server_->Show(true);
        SendMessageA(server_->Control(button), BM_CLICK, 0, 0);
        ASSERT_EQ(Form::Find(FormId::ServerWindow), server_);
        EXPECT_FALSE(IsWindowVisible(hwnd_));
    }
    // The system's close (Alt+F4, the taskbar) does the same.
    server_->Show(true);
    SendMessageA(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_EQ(Form::Find(FormId::ServerWindow), server_);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_EQ(Form::LoadedCount(), 1);
}

TEST_F(ServerWindowTest, TrayEventsShowTheWindowAndKeepTheIcon) {
    static const struct {
        UINT mouse;
        bool shows;
    } kCases[] = {
        {WM_LBUTTONUP, true}, {WM_LBUTTONDBLCLK, true}, {WM_RBUTTONUP, true},
        {WM_CONTEXTMENU, true}, {WM_MOUSEMOVE, false}, {WM_LBUTTONDOWN, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mouse);
        GoToTray();
        ASSERT_FALSE(IsWindowVisible(hwnd_));
        // The cases expect a button release, a double click or a context menu to show the window,
        // and a move or a press to leave it hidden.
        SendMessageA(hwnd_, kTrayCallback, 100, c.mouse);
        EXPECT_EQ(IsWindowVisible(hwnd_) != FALSE, c.shows);
    }
    EXPECT_TRUE(DeleteIcon()) << "the icon stays while the window is shown";
}

TEST_F(ServerWindowTest, IconComesBackWhenTheTaskbarIsRecreated) {
    GoToTray();
    ASSERT_TRUE(DeleteIcon());  // the taskbar went away with its icons
    // The shell broadcasts the registered "TaskbarCreated" message when its taskbar restarts;
    // sending it here makes the window add its icon again.
    SendMessageA(hwnd_, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    EXPECT_TRUE(DeleteIcon());
}

TEST_F(ServerWindowTest, UnreadableIconAddsNothing) {
    // Bytes that do not form a readable icon, so SetTrayIcon must add no icon.
    const std::uint8_t notAnIcon[] = {0, 0, 1, 0, 1, 0, 1, 2, 3};
    SetTrayIcon(*server_, ByteSpan(notAnIcon), "tip");
    EXPECT_FALSE(DeleteIcon());
    // A directory entry pointing past the end of the file.
    Bytes truncated(AssetBytes(IDR_TRAY_ICON).begin(), AssetBytes(IDR_TRAY_ICON).begin() + 100);
    SetTrayIcon(*server_, ByteSpan(truncated), "tip");
    EXPECT_FALSE(DeleteIcon());
    // The real icon with an 80-character tip still adds exactly one icon.
    SetTrayIcon(*server_, AssetBytes(IDR_TRAY_ICON), std::string(80, 't'));
    EXPECT_TRUE(DeleteIcon());
}

}  // namespace
}  // namespace qorvex::app
