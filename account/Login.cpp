#include "account/Login.h"

#include <windows.h>

#include "support/win/HttpClient.h"
#include "account/HttpRequest.h"
#include "account/JsonReader.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/WindowIds.h"
#include "support/Digest.h"

namespace qorvex::account {
namespace {

using app::Form;
using app::FormId;

constexpr char kMaintenance[] = "服务器正在维护中!";

std::chrono::milliseconds gRetryPause{10000};

std::string BoxText(int control) {
    Form* signIn = Form::Find(FormId::SignInWindow);
    return signIn ? signIn->Text(control) : std::string();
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

}  // namespace

void SetUnattendedRetryPause(std::chrono::milliseconds pause) { gRetryPause = pause; }

bool Login() {
    // One engine for the whole call: an unreadable reply in a later pass
    // reads as the previous pass's reply did.
    JsonEngine engine(&win::AnsiFromUtf8);
    for (;;) {
        // The boxes are read again on every pass.
        const std::string url = app::AccountApiBase + "api/login";
        const std::string body = "username=" + BoxText(app::signin::UserNameBox) +
                                 "&password=" + support::DigestText(AsBytes(BoxText(app::signin::PasswordBox)));
        const std::string reply = HttpRequest(url, body);
        // The retry that "already bound" asked for has now been sent: a later
        // failure of another kind must let the user leave the loop.
        RetryAfterBinding = false;

        if (ReadJsonPath(engine, "status", reply).Logical()) {
            LastLoginReply = reply;
            return true;
        }
        std::string msg = ReadJsonPath(engine, "msg", reply).Text();
        const std::string code = ReadJsonPath(engine, "code", reply).Text();
        QrCodeUrl = ReadJsonPath(engine, "data.qrcode", reply).Text();

        if (code == kQrBindingCode) {
            Form::Load(FormId::QrBindingWindow, true);
            if (RetryAfterBinding) continue;
        }
        if (msg.empty()) msg = kMaintenance + reply;

        if (app::AutoStartFlag && code.empty()) {
            // No answer from the account API: waited out silently.
            Sleep(static_cast<DWORD>(gRetryPause.count()));
            continue;
        }

        if (Form* signIn = Form::Find(FormId::SignInWindow)) signIn->Show(true);
        app::ShowMessage(msg);
        RestoreSignInButton();

        if (app::AutoStartFlag || RetryAfterBinding) continue;
        return false;
    }
}

}  // namespace qorvex::account
