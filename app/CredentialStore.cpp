#include "app/CredentialStore.h"

#include "account/Login.h"
#include "app/Base64.h"
#include "app/WindowLayouts.h"
#include "app/ui/CrashReport.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/Settings.h"
#include "support/DataCipher.h"

namespace qorvex::app {

std::string SealPassword(const std::string& password) {
    return Base64Encode(support::EncryptData(AsBytes(password), kPasswordKeyText));
}

std::string UnsealPassword(const std::string& stored) {
    return BytesToText(support::DecryptData(Base64Decode(AsBytes(stored)), kPasswordKeyText));
}

void LoadSavedCredentials() {
    Form* signIn = Form::Find(FormId::SignInWindow);
    if (!signIn) return;
    const std::string settings = LocalSettingsPath();
    signIn->SetText(signin::UserNameBox, ReadSetting(settings, "user", "user"));
    signIn->SetText(signin::PasswordBox, UnsealPassword(ReadSetting(settings, "user", "pass")));
}

void SaveCredentials() {
    Form* signIn = Form::Find(FormId::SignInWindow);
    if (!signIn) return;
    const std::string settings = LocalSettingsPath();
    WriteSetting(settings, "user", "user", signIn->Text(signin::UserNameBox));
    WriteSetting(settings, "user", "pass", SealPassword(signIn->Text(signin::PasswordBox)));
}

void SignIn() {
    Form* signIn = Form::Find(FormId::SignInWindow);
    if (!signIn) return;
    if (signIn->Text(signin::UserNameBox).empty()) {
        signIn->Focus(signin::UserNameBox);
        return;
    }
    if (signIn->Text(signin::PasswordBox).empty()) {
        signIn->Focus(signin::PasswordBox);
        return;
    }
    if (SignInBusy) return;
    SignInBusy = true;
    signIn->EnableControl(signin::SignInButton, false);

    // Login restores the button and the flag itself when it fails.
    if (!account::Login(account::ProgramLoginPrompts())) return;

    SaveCredentials();
    NoteSignedIn();
    // ServerWindow's created event starts the local web service.
    Form::Load(FormId::ServerWindow, false);
    // SignInWindow may have gone while the login's dialogs were open.
    if (Form* stillThere = Form::Find(FormId::SignInWindow)) stillThere->RequestClose();
}

}  // namespace qorvex::app
