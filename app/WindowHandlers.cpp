#include "app/WindowHandlers.h"

#include "account/BarProfile.h"
#include "account/Login.h"
#include "app/CredentialStore.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "app/WindowLayouts.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "sync/ClientPackageUpdate.h"
#include "sync/Download.h"
#include "webservice/ServiceStart.h"

namespace qorvex::app {
namespace {

// A QR code is a few kilobytes; a reply past this is not one.
constexpr std::size_t kQrPictureLimit = 4 * 1024 * 1024;

// The user name box takes the focus, or the password box when the user name
// is already there: an operator who starts typing at once types into the
// right box, and Enter signs in.
void FocusBoxToFill() {
    Form* signIn = Form::Find(FormId::SignInWindow);
    // An automatic start keeps the window hidden; a finished sign-in is
    // closing it.
    if (!signIn || !signIn->IsVisible()) return;
    signIn->Focus(signIn->Text(signin::UserNameBox).empty() ? signin::UserNameBox : signin::PasswordBox);
}

}  // namespace

void StartServices() {
    webservice::ServiceStartSetup setup;
    setup.watchdog = webservice::ProgramWatchdogSetup();
    setup.watchdog.pause = Tuning().watchdogPause;
    setup.startPackageUpdate = [] {
        sync::PackageUpdateSetup update = sync::ClientPackageUpdateSetup();
        update.pause = Tuning().packageUpdatePause;
        sync::StartClientPackageUpdate(std::move(update));
    };
    setup.loadBarProfile = account::LoadBarProfile;
    webservice::ServiceStartSequence(setup);
}

void OnSignInWindowCreated() {
    StartupSequence();
    FocusBoxToFill();
}

void OnPasswordBoxKey(int virtualKey) {
    if (virtualKey == VK_RETURN && !SignInBusy) SignIn();
}

void CloseSignInWindow() {
    if (Form* signIn = Form::Find(FormId::SignInWindow)) signIn->Close();
}

void ShowServerWindow() {
    if (Form* server = Form::Find(FormId::ServerWindow)) server->Show(true);
}

void ShowQrCode() {
    Form* dialog = Form::Find(FormId::QrBindingWindow);
    if (!dialog) return;
    const Bytes picture = sync::Download(account::QrCodeUrl, kQrPictureLimit);
    dialog->SetPicture(qrbinding::QrPictureBox, picture);
}

void OnBound() {
    account::RetryAfterBinding = true;
    if (Form* dialog = Form::Find(FormId::QrBindingWindow)) dialog->Close();
}

void OnNotBound() {
    account::RetryAfterBinding = false;
    if (Form* dialog = Form::Find(FormId::QrBindingWindow)) dialog->Close();
}

}  // namespace qorvex::app
