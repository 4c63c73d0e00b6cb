// The form engine on its own, with tables of its own: it builds windows,
// dispatches their events and routes the system's close request, with no
// program behind it. This executable links only the Windows base, so an
// engine that reached up into the program or a feature would not link.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "app/ui/Form.h"

namespace qorvex::app {
namespace {

enum : int { Frame = 1, Greeting, GoButton, CloseButton };

constexpr ControlContent Text(const char* text) {
    ControlContent c;
    c.text = text;
    return c;
}

constexpr ControlRow kControls[] = {
    {Frame,       "外形框1", ControlKind::ShapeBox,   0,     0,  0, 200, 100, true, ControlContent{}},
    {Greeting,    "标签1",   ControlKind::Label,      Frame, 10, 10, 180, 20, true, Text("你好")},
    {GoButton,    "按钮1",   ControlKind::PushButton, Frame, 10, 40,  80, 30, true, Text("开始")},
    {CloseButton, "按钮2",   ControlKind::PushButton, Frame, 100, 40, 80, 30, true, Text("关闭")},
};

constexpr FormLayout kLayouts[] = {
    {FormId::SignInWindow, "引擎", 200, 100, true, true, 0, RGB(255, 255, 255), CloseButton, kControls},
    {FormId::QrBindingWindow, "", 200, 100, true, false, 0, RGB(255, 255, 255), 0, kControls},
};

int gCreated = 0, gGo = 0, gClose = 0;

constexpr EventBinding kEvents[] = {
    {FormId::SignInWindow, 0, FormEvent::Created, [](int) { ++gCreated; }},
    {FormId::SignInWindow, GoButton, FormEvent::Clicked, [](int) { ++gGo; }},
    {FormId::SignInWindow, CloseButton, FormEvent::Clicked, [](int) {
         ++gClose;
         if (Form* f = Form::Find(FormId::SignInWindow)) f->Close();
     }},
};

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

TEST(FormEngineTest, BuildsDispatchesAndClosesFromTheTablesHandedIn) {
    UseFormTables(kLayouts, kEvents);
    Form* form = Form::Load(FormId::SignInWindow, false);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(gCreated, 1) << "the created event ran before Load returned";
    char caption[64] = {};
    GetWindowTextA(form->Handle(), caption, sizeof caption);
    EXPECT_STREQ(caption, "引擎");
    EXPECT_EQ(form->Text(Greeting), "你好");

    EXPECT_TRUE(RaiseEvent(FormId::SignInWindow, GoButton, FormEvent::Clicked));
    EXPECT_FALSE(RaiseEvent(FormId::SignInWindow, Greeting, FormEvent::Clicked)) << "nothing bound";
    EXPECT_EQ(gGo, 1);

    // The system's close request goes through the window's own close button.
    SendMessageA(form->Handle(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(gClose, 1);
    EXPECT_EQ(Form::Find(FormId::SignInWindow), nullptr);

    // A window without a close button ignores the request; one the tables
    // do not describe is not loaded.
    Form* noButton = Form::Load(FormId::QrBindingWindow, false);
    ASSERT_NE(noButton, nullptr);
    SendMessageA(noButton->Handle(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_NE(Form::Find(FormId::QrBindingWindow), nullptr);
    noButton->Close();
    Pump();
    EXPECT_EQ(Form::Load(FormId::ServerWindow, false), nullptr);
    EXPECT_EQ(Form::LoadedCount(), 0);
}

}  // namespace
}  // namespace qorvex::app

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qorvex::app::RegisterFormClasses();
    return RUN_ALL_TESTS();
}
