#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qorvex::account {

// Process-wide state of the login exchange (UI thread only).
inline std::string LastLoginReply;     // the whole reply of the last successful login
inline std::string QrCodeUrl;          // the QR-code image address of the last failed reply
inline bool RetryAfterBinding = false; // set by QrBindingWindow's buttons

// The failure code of an account that has not bound its QR code yet.
inline constexpr char kQrBindingCode[] = "4039041001";

// The user name and password as typed.
struct Credentials {
    std::string userName;
    std::string password;
};

// Everything the login asks of the operator and of the window it runs in.
// The program's own (ProgramLoginPrompts) works on SignInWindow and the QR
// binding dialog; a test may hand in its own.
struct LoginPrompts {
    // The boxes as they stand; read again on every pass.
    std::function<Credentials()> readCredentials;
    // Shows the QR binding dialog (modal); true when the operator asked for
    // the login to be sent again.
    std::function<bool()> askForQrBinding;
    // Tells the operator why the sign-in failed (a message box, the sign-in
    // window shown first), then makes the window usable again.
    std::function<void(std::string_view message)> tellFailure;
    // The wait before an unattended retry when the account API did not answer.
    std::chrono::milliseconds retryPause{10'000};
};

LoginPrompts ProgramLoginPrompts();

// Signs the café in with the credentials the prompts read; true when the
// account API accepted them. Handles every failure itself through the
// prompts. In an automatic start it keeps trying until it succeeds.
bool Login(const LoginPrompts& prompts);

}  // namespace qorvex::account
