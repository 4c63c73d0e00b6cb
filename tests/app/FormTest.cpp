/*
 * Tests the form engine with the program's real layouts and its event table minus the created
 * events, so a window can load without starting the program's work. The fixture installs these
 * tables in SetUp, and in TearDown it closes any of the three windows still loaded and calls
 * UseProgramTables. Each test loads windows with Form::Load, then reads the Win32 windows and
 * controls directly to check size, placement, class, font, style, text and pixels. Message pumping
 * (test::PumpFor) between steps lets closes and paints take effect. The last test makes allocation
 * fail inside each entry point and checks that the window, the task window and the process keep
 * working.
 */
#include "app/ui/Form.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "AssetIds.h"
#include "FailingAllocation.h"
#include "UiTestSupport.h"
#include "account/Login.h"
#include "app/WindowLayouts.h"
#include "app/ui/UiTask.h"
#include "support/win/Handles.h"
#include "support/win/Thread.h"

namespace qorvex::app {
namespace {

using namespace std::chrono_literals;

// The program's events without the created events: a window loads here
// without starting the program's work.
class FormTest : public ::testing::Test {
protected:
    // Copies every binding whose event is not Created into events_, a member, so the filtered
    // table exists for as long as the test runs with it.
    void SetUp() override {
        for (const EventBinding& b : ProgramEventTable()) {
            if (b.event != FormEvent::Created) events_.push_back(b);
        }
        UseFormTables(ProgramLayouts(), events_);
    }
    // Closes whatever a test left loaded and pumps before switching back, so a window of this test
    // does not outlive the tables it was built from.
    void TearDown() override {
        for (FormId id : {FormId::QrBindingWindow, FormId::ServerWindow, FormId::SignInWindow}) {
            if (Form* f = Form::Find(id)) f->Close();
        }
        test::PumpFor(50ms);
        UseProgramTables();
    }
    std::vector<EventBinding> events_;
};

// Maps each control kind to the window class its control should have. Any kind not listed gives
// "", which no real class name matches.
const char* ClassFor(ControlKind kind) {
    switch (kind) {
    case ControlKind::EditBox: return "Edit";
    case ControlKind::Label: return "QorvexLabel";
    case ControlKind::ShapeBox: return "QorvexShapeBox";
    case ControlKind::PictureBox: return "QorvexPictureBox";
    case ControlKind::PictureButton: return "QorvexPictureButton";
    case ControlKind::ListView: return "SysListView32";
    case ControlKind::PushButton: return "Button";
    }
    return "";
}

// Checks each of the three windows against its layout: caption, size, centring, frameless style,
// visibility at load, then every control row.
TEST_F(FormTest, WindowsAndControlsAreBuiltAsTheirLayoutSays) {
    for (FormId id : {FormId::SignInWindow, FormId::ServerWindow, FormId::QrBindingWindow}) {
        const FormLayout& layout = LayoutOf(id);
        SCOPED_TRACE(static_cast<int>(id));
        Form* form = Form::Load(id, false);
        ASSERT_NE(form, nullptr);
        HWND hwnd = form->Handle();

        char caption[256] = {};
        GetWindowTextA(hwnd, caption, sizeof caption);
        EXPECT_STREQ(caption, layout.caption);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        EXPECT_EQ(rc.right - rc.left, layout.width);
        EXPECT_EQ(rc.bottom - rc.top, layout.height);
        // Integer division, as in the centring: on a 1024-pixel-wide screen, a 401-wide window is
        // expected at (1024 - 401) / 2 = 311.
        EXPECT_EQ(rc.left, (GetSystemMetrics(SM_CXSCREEN) - layout.width) / 2) << "centred";
        EXPECT_EQ(rc.top, (GetSystemMetrics(SM_CYSCREEN) - layout.height) / 2);
        const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
        EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), 0) << "frameless";
        EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, layout.shownAtLoad);

        for (const ControlRow& row : layout.controls) {
            SCOPED_TRACE(row.formName);
            HWND control = form->Control(row.id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(GetDlgCtrlID(control), row.id);
            // A row whose container is 0 is a child of the window itself; any other value names
            // the control it sits in.
            EXPECT_EQ(GetParent(control), row.container ? form->Control(row.container) : hwnd);
            const RECT placed = test::RectInParent(control);
            EXPECT_EQ(placed.left, row.left);
            EXPECT_EQ(placed.top, row.top);
            EXPECT_EQ(placed.right - placed.left, row.width);
            EXPECT_EQ(placed.bottom - placed.top, row.height);
            EXPECT_EQ((GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0, row.shownAtLoad);
            char className[64] = {};
            GetClassNameA(control, className, sizeof className);
            EXPECT_STRCASEEQ(className, ClassFor(row.kind));

            // Fonts are checked only for rows that set a height. The expected lfHeight is the
            // negative of that height, so a row with fontHeight 14 needs lfHeight -14.
            if (row.content.fontHeight > 0) {
                LOGFONTA font = {};
                auto hfont = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
                ASSERT_NE(hfont, nullptr);
                GetObjectA(hfont, sizeof font, &font);
                EXPECT_EQ(font.lfHeight, -row.content.fontHeight);
                EXPECT_EQ(font.lfWeight, 400);
                EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);
                EXPECT_STREQ(font.lfFaceName, "微软雅黑");
            }
            // Each edit flag in the row must map to exactly the matching ES_ style, and a password
            // box must show '*'.
            if (row.kind == ControlKind::EditBox) {
                const LONG editStyle = GetWindowLongA(control, GWL_STYLE);
                const unsigned want = row.content.editStyle;
                EXPECT_EQ((editStyle & ES_PASSWORD) != 0, (want & kEditPassword) != 0);
                EXPECT_EQ((editStyle & ES_READONLY) != 0, (want & kEditReadOnly) != 0);
                EXPECT_EQ((editStyle & ES_MULTILINE) != 0, (want & kEditMultiLine) != 0);
                if (want & kEditPassword) {
                    EXPECT_EQ(SendMessageA(control, EM_GETPASSWORDCHAR, 0, 0), '*');
                }
            }
            if (row.kind == ControlKind::Label || row.kind == ControlKind::PushButton) {
                EXPECT_EQ(form->Text(row.id), row.content.text);
            }
        }
        // The close only takes effect once messages are pumped, so Find is checked after the pump.
        form->Close();
        test::PumpFor(20ms);
        EXPECT_EQ(Form::Find(id), nullptr);
    }
}

TEST_F(FormTest, LaterControlsLieOverEarlierOnes) {
    // The status page fills the whole window; the buttons listed after it
    // must be the ones a click at their place reaches.
    Form* server = Form::Load(FormId::ServerWindow, false);
    ASSERT_NE(server, nullptr);
    server->Show(true);
    // A button's centre is the midpoint of its rectangle in the parent: (10,20)-(30,40) gives
    // (20,30). The status page lies under that point too, so this only passes if the button is the
    // topmost child there.
    for (int button : {server::MinimiseButton, server::ServerCloseButton}) {
        HWND control = server->Control(button);
        RECT rc = test::RectInParent(control);
        const POINT centre = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        EXPECT_EQ(ChildWindowFromPointEx(server->Handle(), centre, CWP_SKIPINVISIBLE), control) << button;
    }
}

TEST_F(FormTest, OperationsOnControls) {
    Form* form = Form::Load(FormId::SignInWindow, false);
    ASSERT_NE(form, nullptr);

    form->SetText(signin::UserNameBox, "网吧 user&1");
    EXPECT_EQ(form->Text(signin::UserNameBox), "网吧 user&1");
    form->SetText(signin::DriveListTitle, "abc");
    EXPECT_EQ(form->Text(signin::DriveListTitle), "abc");

    form->ShowControl(signin::InstallPanel, true);
    EXPECT_TRUE(IsWindowVisible(form->Control(signin::InstallFolderBox))) << "children show with their container";
    form->ShowControl(signin::InstallPanel, false);
    EXPECT_FALSE(IsWindowVisible(form->Control(signin::InstallFolderBox)));

    form->MoveControl(signin::DriveListFrame, 40, 152);
    const RECT moved = test::RectInParent(form->Control(signin::DriveListFrame));
    EXPECT_EQ(moved.left, 40);
    EXPECT_EQ(moved.top, 152);

    form->EnableControl(signin::SignInButton, false);
    EXPECT_FALSE(IsWindowEnabled(form->Control(signin::SignInButton)));
    form->EnableControl(signin::SignInButton, true);
    EXPECT_TRUE(IsWindowEnabled(form->Control(signin::SignInButton)));

    form->Focus(signin::PasswordBox);
    EXPECT_EQ(GetFocus(), form->Control(signin::PasswordBox));

    // Operations on a control that does not exist, or a window that is not
    // loaded, change nothing and do not fail.
    form->SetText(999, "x");
    EXPECT_EQ(form->Text(999), "");
    EXPECT_EQ(Form::Find(FormId::QrBindingWindow), nullptr);
}

TEST_F(FormTest, PicturesFromBytesAndBadBytes) {
    Form* form = Form::Load(FormId::QrBindingWindow, false);
    ASSERT_NE(form, nullptr);
    HWND box = form->Control(qrbinding::QrPictureBox);
    // No picture, then a picture, then bytes that are not an image: the
    // box paints its backdrop, the picture, then the backdrop again.
    auto centre = [&] {
        UpdateWindow(box);
        test::PumpFor(20ms);
        HDC dc = GetDC(box);
        const COLORREF c = GetPixel(dc, 5, 5);
        ReleaseDC(box, dc);
        return c;
    };
    const COLORREF empty = centre();
    form->SetPictureFromAsset(qrbinding::QrPictureBox, IDR_RUNNING_IMAGE);
    const COLORREF withPicture = centre();
    EXPECT_NE(withPicture, empty);
    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // Bytes that cannot be decoded must leave the box showing its backdrop, not the earlier
    // picture.
    form->SetPicture(qrbinding::QrPictureBox, junk);
    EXPECT_EQ(centre(), empty);
}

TEST_F(FormTest, ModalLoadDisablesOtherWindowsUntilItCloses) {
    Form* signIn = Form::Load(FormId::SignInWindow, false);
    ASSERT_NE(signIn, nullptr);
    HWND signInHwnd = signIn->Handle();
    // Cleared first, so the later true can only come from the bound button's click inside the
    // modal loop.
    account::RetryAfterBinding = false;

    bool sawDisabled = false;
    // Runs inside the modal loop: the dialog is up, the sign-in window is not usable.
    PostUiTask([&] {
        Form* dialog = Form::Find(FormId::QrBindingWindow);
        sawDisabled = dialog && !IsWindowEnabled(signInHwnd) && IsWindowEnabled(dialog->Handle());
        if (dialog) PostMessageA(dialog->Control(qrbinding::BoundButton), BM_CLICK, 0, 0);
    });
    // A modal Load returns only after the dialog has closed, and here it returns nullptr.
    EXPECT_EQ(Form::Load(FormId::QrBindingWindow, true), nullptr);
    EXPECT_TRUE(sawDisabled);
    EXPECT_EQ(Form::Find(FormId::QrBindingWindow), nullptr);
    EXPECT_TRUE(IsWindowEnabled(signInHwnd));
    EXPECT_TRUE(account::RetryAfterBinding);

    // The close button says "not bound", even after "bound".
    PostUiTask([] {
        if (Form* dialog = Form::Find(FormId::QrBindingWindow)) {
            PostMessageA(dialog->Control(qrbinding::QrCloseButton), BM_CLICK, 0, 0);
        }
    });
    // The task posted above clicks the close button, which must leave RetryAfterBinding false.
    Form::Load(FormId::QrBindingWindow, true);
    EXPECT_FALSE(account::RetryAfterBinding);
}

TEST_F(FormTest, ClosingTheLastWindowEndsTheMessageLoop) {
    MSG msg;
    // Removes any WM_QUIT left behind by earlier tests, so the final check sees only the one this
    // test causes.
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    Form* signIn = Form::Load(FormId::SignInWindow, false);
    Form* server = Form::Load(FormId::ServerWindow, false);
    ASSERT_TRUE(signIn && server);
    signIn->Close();
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "a window is still loaded";
    server->Close();
    EXPECT_EQ(Form::LoadedCount(), 0);
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(FormTest, SignInCloseButtonClosesTheWindow) {
    Form* signIn = Form::Load(FormId::SignInWindow, false);
    ASSERT_NE(signIn, nullptr);
    // SendMessage runs the click at once, so the window is already gone when Find runs.
    SendMessageA(signIn->Control(signin::SignInCloseButton), BM_CLICK, 0, 0);
    EXPECT_EQ(Form::Find(FormId::SignInWindow), nullptr);
}

// Signalled once the throwing routine below has been unwound: an exception
// that finds no handler ends the process without unwinding anything.
HANDLE gUnwound = nullptr;

// The destructor sets the event only if the stack is unwound. That happens only if something
// catches the exception rather than letting the process end.
DWORD WINAPI ThrowingRoutine(LPVOID) {
    struct SignalWhenUnwound {
        ~SignalWhenUnwound() { SetEvent(gUnwound); }
    } signal;
    throw std::bad_alloc();
}

// A handler that runs out of memory gives up its work; the exception never
// reaches the system, and the window, the task window and the process go on.
TEST_F(FormTest, EntryPointsOutliveAHandlerThatThrows) {
    Form* form = Form::Load(FormId::SignInWindow, false);
    ASSERT_NE(form, nullptr);
    // Long enough that reading it back needs memory.
    form->SetText(signin::UserNameBox, "an operator whose name is longer than a short string");
    // With an empty password, the sign-in action stops and moves the focus to the password box,
    // which is the check after each case.
    form->SetText(signin::PasswordBox, "");
    HWND hwnd = form->Handle();
    HWND button = form->Control(signin::SignInButton);
    HWND password = form->Control(signin::PasswordBox);

    static const struct {
        const char* name;
        void (*cause)(HWND window, HWND button, HWND password);
    } kCases[] = {
        {"window procedure: the sign-in button's click",
         [](HWND window, HWND b, HWND) {
             // The guard lasts only for the SendMessage, so the checks that follow can allocate
             // normally.
             test::FailAllocationsOnThisThread failing;
             SendMessageA(window, WM_COMMAND, MAKEWPARAM(signin::SignInButton, BN_CLICKED), reinterpret_cast<LPARAM>(b));
         }},
        {"picture button procedure: a click",
         [](HWND, HWND b, HWND) {
             test::FailAllocationsOnThisThread failing;
             SendMessageA(b, BM_CLICK, 0, 0);
         }},
        {"edit box procedure: Enter in the password box",
         [](HWND, HWND, HWND p) {
             test::FailAllocationsOnThisThread failing;
             SendMessageA(p, WM_KEYDOWN, VK_RETURN, 1);
         }},
        {"UI task procedure: a task that throws",
         [](HWND, HWND, HWND) {
             // No guard here: the task throws by itself, and RunPendingUiTasks must contain the
             // exception.
             PostUiTask([] { throw std::bad_alloc(); });
             RunPendingUiTasks();
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Focus starts in the user name box each time, so finding it in the password box
        // afterwards proves the Enter was handled.
        SetFocus(form->Control(signin::UserNameBox));
        c.cause(hwnd, button, password);
        ASSERT_TRUE(IsWindow(hwnd));
        // The same action with memory to spare does its work: the sign-in
        // asks for the missing password.
        SendMessageA(password, WM_KEYDOWN, VK_RETURN, 1);
        EXPECT_EQ(GetFocus(), password);
        bool ran = false;
        // PostUiTask must still accept a task after the failure, and the task must still run.
        ASSERT_TRUE(PostUiTask([&ran] { ran = true; }));
        RunPendingUiTasks();
        EXPECT_TRUE(ran) << "tasks still run";
    }

    SCOPED_TRACE("worker thread routine");
    // A manual-reset event that starts unsignalled: only the routine's unwinding can set it.
    win::UniqueHandle unwound(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    gUnwound = unwound.get();
    win::StartWorkerThread<ThrowingRoutine>();
    // WAIT_OBJECT_0 within 10 s means the worker thread's exception was caught and its stack
    // unwound; a timeout means it was not.
    EXPECT_EQ(WaitForSingleObject(unwound.get(), 10000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace qorvex::app
