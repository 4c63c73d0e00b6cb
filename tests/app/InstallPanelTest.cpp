// The install panel and its drive chooser, on this thread's windows.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "UiTestSupport.h"
#include "app/Installation.h"
#include "app/WindowLayouts.h"
#include "app/ui/Form.h"

namespace qorvex::app {
namespace {

using namespace std::chrono_literals;

// Each test loads the sign-in window on this thread with the program's layouts and every event
// binding except those for FormEvent::Created, so the creation handlers do not run. TearDown
// closes the window and puts the program's own tables back.
class InstallPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const EventBinding& b : ProgramEventTable()) {
            if (b.event != FormEvent::Created) events_.push_back(b);
        }
        UseFormTables(ProgramLayouts(), events_);
        form_ = Form::Load(FormId::SignInWindow, false);
        ASSERT_NE(form_, nullptr);
        list_ = form_->Control(signin::DriveList);
    }
    void TearDown() override {
        if (Form* f = Form::Find(FormId::SignInWindow)) f->Close();
        // The 20 ms pump lets the messages from the close be handled before the program's tables
        // are restored under the window.
        test::PumpFor(20ms);
        UseProgramTables();
    }

    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        // Each row's first column is read into a 16-byte buffer, which is room for a root such as
        // "C:\" and its terminator; longer text would be cut short.
        const int count = ListView_GetItemCount(list_);
        for (int i = 0; i < count; ++i) {
            char text[16] = {};
            ListView_GetItemText(list_, i, 0, text, sizeof text);
            items.push_back(text);
        }
        return items;
    }

    // A real click at a point of the list, through its own mouse handling.
    void ClickList(POINT at) {
        SendMessageA(list_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        SendMessageA(list_, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        // Sent, not posted, so the list handles the press and release at once; the pump then runs
        // whatever those handlers posted before the test looks at the window.
        test::PumpFor(30ms);
    }

    std::vector<EventBinding> events_;
    Form* form_ = nullptr;
    HWND list_ = nullptr;
};

TEST_F(InstallPanelTest, ShowsTheProposedFolder) {
    ShowInstallPanel();
    EXPECT_TRUE(IsWindowVisible(form_->Control(signin::InstallPanel)));
    const std::string folder = form_->Text(signin::InstallFolderBox);
    EXPECT_EQ(folder, ProposedInstallFolder());
    ASSERT_GE(folder.size(), 10u);
    // The size check keeps substr from throwing on a short text. substr(1) skips the drive letter,
    // so for "C:\QORVEX\" the rest must be exactly ":\QORVEX\".
    EXPECT_EQ(folder.substr(1), ":\\QORVEX\\") << "always an absolute folder at a drive root";
}

TEST_F(InstallPanelTest, DriveListRunsFromZDownToAAndTakesAClickedDrive) {
    ShowInstallPanel();
    SendMessageA(form_->Control(signin::ChooseDriveButton), BM_CLICK, 0, 0);
    HWND frame = form_->Control(signin::DriveListFrame);
    EXPECT_TRUE(IsWindowVisible(frame));
    const RECT placed = test::RectInParent(frame);
    EXPECT_EQ(placed.left, 40);
    EXPECT_EQ(placed.top, 152);

    std::vector<std::string> expected;
    for (char letter = 'Z'; letter >= 'A'; --letter) {
        const std::string root = std::string(1, letter) + ":\\";
        // GetDriveTypeA gives 0 for an unknown type and 1 for a root that does not exist, so only
        // roots above 1 are drives the list should show, in the same Z-to-A order.
        if (GetDriveTypeA(root.c_str()) > 1) expected.push_back(root);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Items(), expected);

    // A second fill does not add the drives again.
    SendMessageA(form_->Control(signin::ChooseDriveButton), BM_CLICK, 0, 0);
    EXPECT_EQ(Items(), expected);

    // A click on empty space selects nothing: the chooser stays, the folder too.
    const std::string before = form_->Text(signin::InstallFolderBox);
    RECT client;
    GetClientRect(list_, &client);
    // Five pixels in from the client area's bottom-right corner, a point taken to lie clear of
    // every item.
    ClickList({client.right - 5, client.bottom - 5});
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(form_->Text(signin::InstallFolderBox), before);

    // A click on the last drive takes it.
    RECT item;
    // LVIR_ICON gives the icon rectangle of the last row; its centre is a point the list's own hit
    // test maps to that item.
    ListView_GetItemRect(list_, static_cast<int>(expected.size()) - 1, &item, LVIR_ICON);
    ClickList({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
    EXPECT_FALSE(IsWindowVisible(frame));
    // Taking drive "C:\" should set the folder to "C:\QORVEX\", the chosen root followed by the
    // program folder.
    EXPECT_EQ(form_->Text(signin::InstallFolderBox), expected.back() + "QORVEX\\");
}

}  // namespace
}  // namespace qorvex::app
