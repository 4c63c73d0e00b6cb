#include "account/Login.h"

#include "app/Form.h"
#include "app/ProcessState.h"
#include "app/WindowLayouts.h"

namespace qorvex::account {

// The account client lands with its own change; until then no sign-in
// succeeds and the window stays usable.
bool Login() {
    app::SignInBusy = false;
    if (app::Form* signIn = app::Form::Find(app::FormId::SignInWindow)) {
        signIn->EnableControl(app::signin::SignInButton, true);
    }
    return false;
}

}  // namespace qorvex::account
