#pragma once

// The controls of the three windows, by the ids their layouts give them:
// the features that work on a window name its controls by these.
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

}  // namespace qorvex::app
