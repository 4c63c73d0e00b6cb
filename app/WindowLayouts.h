#pragma once

#include <span>

#include "app/Form.h"

namespace qorvex::app {

// Control ids of SignInWindow.
namespace signin {
enum : int {
    UserNameBox = 1,
    PasswordBox,
    SignInButton,
    SignInCloseButton,
    InstallPanel,
    InstallFolderBox,
    ChooseDriveButton,
    InstallButton,
    DriveListFrame,
    DriveListTitleBar,
    DriveListTitle,
    DriveList,
};
}  // namespace signin

// Control ids of ServerWindow.
namespace server {
enum : int {
    StatusPage = 1,
    StatusPicture,
    BarNameLabel,
    LogBox,
    MinimiseButton,
    ServerCloseButton,
};
}  // namespace server

// Control ids of QrBindingWindow.
namespace qrbinding {
enum : int {
    Frame = 1,
    QrPictureBox,
    Label,
    BoundButton,
    QrCloseButton,
};
}  // namespace qrbinding

const FormLayout& LayoutOf(FormId id);

// The event table in force: the program's own unless replaced. Tests put a
// table of their own in place to load a window without its start-up work.
std::span<const EventBinding> EventTable();
std::span<const EventBinding> ProgramEventTable();
void ReplaceEventTable(std::span<const EventBinding> table);

// The control whose click a close request from the system (Alt+F4, the
// taskbar) stands for: closing a window always goes through its own button.
int CloseButtonOf(FormId id);

}  // namespace qorvex::app
