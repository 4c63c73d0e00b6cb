#pragma once

namespace qorvex::app {

// The small handlers of the three windows that belong to no other module.

// SignInWindow created: the start-up sequence, then the keyboard focus in
// the first box the operator has to fill.
void OnSignInWindowCreated();

// PasswordBox key press: Enter signs in unless a sign-in is running.
void OnPasswordBoxKey(int virtualKey);

// SignInCloseButton: closes SignInWindow; before a sign-in it is the last
// window, so the program ends.
void CloseSignInWindow();

// Tray event, whatever its code: ServerWindow becomes visible; the icon stays.
void ShowServerWindow();

// ServerWindow created: the service start, with the client package update
// and the café's profile.
void StartServices();

// QrBindingWindow created: the QR code picture from QrCodeUrl.
void ShowQrCode();

// BoundButton: retry the login after closing the dialog.
void OnBound();

// QrCloseButton: no retry.
void OnNotBound();

}  // namespace qorvex::app
