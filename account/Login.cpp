#include "account/Login.h"

#include <windows.h>

#include "account/HttpRequest.h"
#include "account/JsonReader.h"
#include "app/ui/Form.h"
#include "app/ui/MessageBox.h"
#include "app/ui/ProcessState.h"
#include "app/ui/WindowIds.h"
#include "support/Digest.h"
#include "support/win/HttpClient.h"

namespace qorvex::account {
namespace {

using app::Form;
using app::FormId;

constexpr char kMaintenance[] = "服务器正在维护中!";

Credentials ReadBoxes() {
    Form* signIn = Form::Find(FormId::SignInWindow);
    if (!signIn) return {};
    return {signIn->Text(app::signin::UserNameBox), signIn->Text(app::signin::PasswordBox)};
}

// Each dialog decides afresh: a retry asked for once is not asked for again
// by a later failure of another kind.
bool AskForQrBinding() {
    RetryAfterBinding = false;
    Form::Load(FormId::QrBindingWindow, true);
    return RetryAfterBinding;
}

// After a failure the user has been told about, the window is usable again,
// with the keyboard in the password box: a refused password is the usual
// reason, and Enter there signs in again.
void RestoreSignInButton() {
    app::SignInBusy = false;
    Form* signIn = Form::Find(FormId::SignInWindow);
    if (!signIn) return;
    signIn->EnableControl(app::signin::SignInButton, true);
    signIn->Focus(app::signin::PasswordBox);
}

void TellFailure(std::string_view message) {
    if (Form* signIn = Form::Find(FormId::SignInWindow)) signIn->Show(true);
    app::ShowMessage(message);
    RestoreSignInButton();
}

}  // namespace

LoginPrompts ProgramLoginPrompts() {
    LoginPrompts prompts;
    prompts.readCredentials = ReadBoxes;
    prompts.askForQrBinding = AskForQrBinding;
    prompts.tellFailure = TellFailure;
    return prompts;
}

bool Login(const LoginPrompts& prompts) {
    // One engine for the whole call: an unreadable reply in a later pass
    // reads as the previous pass's reply did.
    JsonEngine engine(&win::AnsiFromUtf8);
    for (;;) {
        // The boxes are read again on every pass.
        const std::string url = app::AccountApiBase + "api/login";
        const Credentials typed = prompts.readCredentials();
        const std::string body =
            "username=" + typed.userName + "&password=" + support::DigestText(AsBytes(typed.password));
        const std::string reply = HttpRequest(url, body);

        if (ReadJsonPath(engine, "status", reply).Logical()) {
            LastLoginReply = reply;
            return true;
        }
        std::string msg = ReadJsonPath(engine, "msg", reply).Text();
        const std::string code = ReadJsonPath(engine, "code", reply).Text();
        QrCodeUrl = ReadJsonPath(engine, "data.qrcode", reply).Text();

        if (code == kQrBindingCode && prompts.askForQrBinding()) continue;
        if (msg.empty()) msg = kMaintenance + reply;

        if (app::AutoStartFlag && code.empty()) {
            // No answer from the account API: waited out silently.
            Sleep(static_cast<DWORD>(prompts.retryPause.count()));
            continue;
        }

        prompts.tellFailure(msg);
        if (app::AutoStartFlag) continue;
        return false;
    }
}

}  // namespace qorvex::account
