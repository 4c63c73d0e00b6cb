/*
 * Describes the program's three windows as constant tables. For each window there is a list of
 * control rows: the name on the form, the kind, the container, the position and size, whether it
 * is shown at load, and content built by small helpers. A layout row names that list together with
 * the window's size, caption and close button. An event table ties a window, a control and an
 * event to a handler, and a control id of 0 there binds the event to the window itself. The tables
 * are only read: through LayoutOf, ProgramLayouts and ProgramEventTable, or handed whole to the
 * form engine by UseProgramTables.
 */
#include "app/WindowLayouts.h"

#include "AssetIds.h"
#include "app/CredentialStore.h"
#include "app/Installation.h"
#include "app/Startup.h"
#include "app/WindowHandlers.h"
#include "app/ui/TrayIcon.h"

namespace qorvex::app {
namespace {

// Colours are COLORREF values packed by RGB. The greys colour the install folder box and the
// server log box.
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLightGrey = RGB(236, 236, 236);
constexpr COLORREF kDarkGrey = RGB(44, 44, 44);
// Fill of the drive list's title bar, behind its white caption.
constexpr COLORREF kGreen = RGB(0x19, 0xA1, 0x5F);
// Outline of both the drive list frame and the QR binding frame.
constexpr COLORREF kBorder = RGB(0xD9, 0xDD, 0xE2);
// The colour Caption uses when a row names none.
constexpr COLORREF kText = RGB(0x33, 0x33, 0x33);

// Content-column helpers, so the tables read like the layout they describe.
constexpr ControlContent Edit(int fontHeight, COLORREF text, COLORREF back, unsigned style = kEditPlain) {
    // Each helper sets only the fields its kind of control uses, and every other field keeps
    // ControlContent's starting value. Edit defaults to kEditPlain, while LogBox combines
    // kEditMultiLine with kEditReadOnly.
    ControlContent c;
    c.fontHeight = fontHeight;
    c.textColor = text;
    c.backColor = back;
    c.editStyle = style;
    return c;
}
// The text is a string literal in the table, so it lives as long as the program does.
constexpr ControlContent Caption(const char* text, int fontHeight, COLORREF color = kText) {
    ControlContent c;
    c.text = text;
    c.fontHeight = fontHeight;
    c.textColor = color;
    return c;
}
// The background defaults to kDefaultColor; InstallPanel passes white behind its picture.
constexpr ControlContent Picture(int id, COLORREF back = kDefaultColor) {
    ControlContent c;
    c.backColor = back;
    c.picture = id;
    return c;
}
// Empty content: QrPictureBox starts blank, and ShowQrCode sets its picture once the window is
// created.
constexpr ControlContent NoPicture() { return ControlContent(); }
// The fourth picture slot is always 0. When pressed is left out, as for ChooseDriveButton and
// InstallButton, the third slot is 0 as well.
constexpr ControlContent Buttons(int normal, int over, int pressed = 0) {
    ControlContent c;
    c.buttonPictures = {normal, over, pressed, 0};
    return c;
}
// A shape given no border colour keeps kDefaultColor, as the green title bar does.
constexpr ControlContent Shape(COLORREF fill, COLORREF border = kDefaultColor) {
    ControlContent c;
    c.backColor = fill;
    c.borderColor = border;
    return c;
}
// List reuses the picture field for an image id, IDR_DRIVE_ICON for DriveList, next to the font
// height.
constexpr ControlContent List(int imageId, int fontHeight) {
    ControlContent c;
    c.fontHeight = fontHeight;
    c.picture = imageId;
    return c;
}
// A push button always gets font height 12; BoundButton is the only one.
constexpr ControlContent Push(const char* caption) {
    ControlContent c;
    c.text = caption;
    c.fontHeight = 12;
    return c;
}

using enum ControlKind;

// SignInWindow: "Qorvex-网吧服务端", 354 x 424, shown at load.
constexpr ControlRow kSignInControls[] = {
    // control                   form name         kind           container                left  top  width height shown  content
    {signin::UserNameBox,        "编辑框1",        EditBox,       0,                        91, 186,  207,  32,  true,  Edit(20, kBlack, kWhite)},
    {signin::PasswordBox,        "编辑框3",        EditBox,       0,                        90, 252,  205,  32,  true,  Edit(20, kBlack, kWhite, kEditPassword)},
    {signin::SignInButton,       "图形按钮2",      PictureButton, 0,                        45, 317,  265,  51,  true,  Buttons(IDR_SIGNIN_BUTTON_NORMAL, IDR_SIGNIN_BUTTON_OVER, IDR_SIGNIN_BUTTON_PRESSED)},
    {signin::SignInCloseButton,  "图形按钮1",      PictureButton, 0,                       312,   0,   30,  30,  true,  Buttons(IDR_SIGNIN_CLOSE_NORMAL, IDR_SIGNIN_CLOSE_OVER, IDR_SIGNIN_CLOSE_PRESSED)},
    {signin::InstallPanel,       "图片框1",        PictureBox,    0,                         3, 180,  342, 228,  false, Picture(IDR_INSTALL_PANEL, kWhite)},
    {signin::InstallFolderBox,   "编辑框2",        EditBox,       signin::InstallPanel,     82,  24,  148,  25,  true,  Edit(14, kBlack, kLightGrey, kEditReadOnly)},
    {signin::ChooseDriveButton,  "图形按钮4",      PictureButton, signin::InstallPanel,    229,  20,  103,  35,  true,  Buttons(IDR_CHOOSE_DRIVE_NORMAL, IDR_CHOOSE_DRIVE_OVER)},
    {signin::InstallButton,      "图形按钮3",      PictureButton, signin::InstallPanel,    112,  84,  136,  45,  true,  Buttons(IDR_INSTALL_NORMAL, IDR_INSTALL_OVER)},
    {signin::DriveListFrame,     "外形框1",        ShapeBox,      0,                       336, 104,  272, 224,  false, Shape(kWhite, kBorder)},
    {signin::DriveListTitleBar,  "外形框2",        ShapeBox,      signin::DriveListFrame,    0,   0,  280,  32,  true,  Shape(kGreen)},
    {signin::DriveListTitle,     "标签1",          Label,         signin::DriveListTitleBar, 12,  6,   96,  24,  true,  Caption("请选择安装盘", 12, kWhite)},
    {signin::DriveList,          "超级列表框1",    ListView,      signin::DriveListFrame,    5,  35,  263, 187,  true,  List(IDR_DRIVE_ICON, 12)},
};

// ServerWindow: "Qorvex服务器", 294 x 445, hidden at load.
constexpr ControlRow kServerControls[] = {
    // control                   form name         kind           container                left  top  width height shown  content
    {server::StatusPage,         "图片框1",        PictureBox,    0,                         0,   0,  295, 445,  true,  Picture(IDR_STATUS_PAGE)},
    {server::StatusPicture,      "状态",           PictureBox,    server::StatusPage,      256,  87,   26,  26,  true,  NoPicture()},
    {server::BarNameLabel,       "UI_网吧名称",    Label,         server::StatusPage,       17,  88,  224,  24,  true,  Caption("...", 16)},
    {server::LogBox,             "编辑框1",        EditBox,       server::StatusPage,       22, 159,  250, 265,  true,  Edit(12, kLightGrey, kDarkGrey, kEditMultiLine | kEditReadOnly)},
    {server::MinimiseButton,     "图形按钮4",      PictureButton, 0,                       226,   0,   30,  30,  true,  Buttons(IDR_MINIMISE_NORMAL, IDR_MINIMISE_OVER, IDR_MINIMISE_PRESSED)},
    {server::ServerCloseButton,  "图形按钮3",      PictureButton, 0,                       256,   0,   30,  30,  true,  Buttons(IDR_CLOSE_NORMAL, IDR_CLOSE_OVER, IDR_CLOSE_PRESSED)},
};

// QrBindingWindow: no caption, 287 x 355, shown at load, not movable.
constexpr ControlRow kQrBindingControls[] = {
    // control                   form name         kind           container                left  top  width height shown  content
    {qrbinding::Frame,           "外形框1",        ShapeBox,      0,                         0,   0,  287, 352,  true,  Shape(kWhite, kBorder)},
    {qrbinding::QrPictureBox,    "图片框1",        PictureBox,    qrbinding::Frame,         14,  30,  256, 236,  true,  NoPicture()},
    {qrbinding::Label,           "标签1",          Label,         qrbinding::Frame,         14, 271,  256,  24,  true,  Caption("您还没有绑定二维码(用于提现)", 12)},
    {qrbinding::BoundButton,     "按钮1",          PushButton,    qrbinding::Frame,         96, 306,   80,  32,  true,  Push("已经绑定")},
    {qrbinding::QrCloseButton,   "图形按钮3",      PictureButton, qrbinding::Frame,        256,   1,   30,  30,  true,  Buttons(IDR_CLOSE_NORMAL, IDR_CLOSE_OVER, IDR_CLOSE_PRESSED)},
};

// LayoutOf indexes this array by the numeric value of FormId, so the rows must stay in the enum's
// order. A moved row would give one window another window's size, controls and close button.
constexpr FormLayout kLayouts[] = {
    // window                   caption              width height shown  movable background             back colour  close button
    {FormId::SignInWindow,      "Qorvex-网吧服务端",  354,  424,  true,  true,   IDR_SIGNIN_BACKGROUND, kWhite,      signin::SignInCloseButton,  kSignInControls},
    {FormId::ServerWindow,      "Qorvex服务器",       294,  445,  false, true,   0,                     kWhite,      server::ServerCloseButton,  kServerControls},
    {FormId::QrBindingWindow,   "",                   287,  355,  true,  false,  0,                     kWhite,      qrbinding::QrCloseButton,   kQrBindingControls},
};

using enum FormEvent;
using enum FormId;

// Every handler takes an int, and only the PasswordBox handler uses it, as the virtual key. On
// ServerWindow both the minimise and close buttons call GoToTray, so closing that window does not
// end the program. The lambdas capture nothing, which lets them sit in a constexpr table.
constexpr EventBinding kEvents[] = {
    // window           control                      event           handler
    {SignInWindow,      0,                           Created,        [](int) { OnSignInWindowCreated(); }},
    {SignInWindow,      signin::SignInButton,        Clicked,        [](int) { SignIn(); }},
    {SignInWindow,      signin::PasswordBox,         KeyPressed,     [](int key) { OnPasswordBoxKey(key); }},
    {SignInWindow,      signin::SignInCloseButton,   Clicked,        [](int) { CloseSignInWindow(); }},
    {SignInWindow,      signin::ChooseDriveButton,   Clicked,        [](int) { FillDriveList(); }},
    {SignInWindow,      signin::DriveList,           Clicked,        [](int) { TakeDriveFromList(); }},
    {SignInWindow,      signin::InstallButton,       Clicked,        [](int) { Install(); }},
    {ServerWindow,      0,                           Created,        [](int) { StartServices(); }},
    {ServerWindow,      0,                           TrayEvent,      [](int) { ShowServerWindow(); }},
    {ServerWindow,      0,                           TaskbarCreated, [](int) { RestoreTrayIcon(); }},
    {ServerWindow,      server::MinimiseButton,      Clicked,        [](int) { GoToTray(); }},
    {ServerWindow,      server::ServerCloseButton,   Clicked,        [](int) { GoToTray(); }},
    {QrBindingWindow,   0,                           Created,        [](int) { ShowQrCode(); }},
    {QrBindingWindow,   qrbinding::BoundButton,      Clicked,        [](int) { OnBound(); }},
    {QrBindingWindow,   qrbinding::QrCloseButton,    Clicked,        [](int) { OnNotBound(); }},
};

}  // namespace

// No search is done: the id's numeric value is the array index.
const FormLayout& LayoutOf(FormId id) { return kLayouts[static_cast<int>(id)]; }
// Both spans cover whole constant arrays that live for the whole program, so callers may keep
// them.
std::span<const FormLayout> ProgramLayouts() { return kLayouts; }
std::span<const EventBinding> ProgramEventTable() { return kEvents; }
void UseProgramTables() { UseFormTables(kLayouts, kEvents); }

}  // namespace qorvex::app
