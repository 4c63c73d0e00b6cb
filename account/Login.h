#pragma once

#include <string>

namespace qorvex::account {

// Process-wide state of the login exchange (UI thread only).
inline std::string LastLoginReply;     // the whole reply of the last successful login
inline std::string QrCodeUrl;          // the QR-code image address of the last failed reply
inline bool RetryAfterBinding = false; // set by QrBindingWindow's buttons

// Signs the café in with the user name and password standing in
// SignInWindow; true when the account API accepted them. Handles every
// failure itself, including clearing SignInBusy and enabling the sign-in
// button again.
bool Login();

}  // namespace qorvex::account
