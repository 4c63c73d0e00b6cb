#pragma once

#include <chrono>
#include <string>

namespace qorvex::account {

// Process-wide state of the login exchange (UI thread only).
inline std::string LastLoginReply;     // the whole reply of the last successful login
inline std::string QrCodeUrl;          // the QR-code image address of the last failed reply
inline bool RetryAfterBinding = false; // set by QrBindingWindow's buttons

// The failure code of an account that has not bound its QR code yet.
inline constexpr char kQrBindingCode[] = "4039041001";

// Signs the café in with the user name and password standing in
// SignInWindow; true when the account API accepted them. Handles every
// failure itself, including clearing SignInBusy and enabling the sign-in
// button again. In an automatic start it keeps trying until it succeeds.
bool Login();

// The wait before an unattended retry when the account API did not answer:
// 10 s in the program; tests shorten it.
void SetUnattendedRetryPause(std::chrono::milliseconds pause);

}  // namespace qorvex::account
