#include "app/WindowHandlers.h"

#include "account/Login.h"
#include "app/CredentialStore.h"
#include "app/Form.h"
#include "app/ProcessState.h"
#include "app/WindowLayouts.h"
#include "sync/Download.h"

namespace qorvex::app {

void OnPasswordBoxKey(int virtualKey) {
    if (virtualKey == 13 && !SignInBusy) SignIn();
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
    const Bytes picture = sync::Download(account::QrCodeUrl);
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
