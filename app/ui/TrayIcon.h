#pragma once

#include <optional>
#include <string_view>

#include "support/Bytes.h"

namespace qorvex::app {

class Form;

// The notification icon of a window. With icon bytes (an ICO file) and no
// icon yet: adds it; with an icon already set: modifies it and destroys the
// old icon handle; without icon bytes: deletes it. The tip is cut to 62 bytes.
// An ICO that cannot be read yields no icon.
void SetTrayIcon(Form& form, std::optional<ByteSpan> iconBytes, std::string_view tip);

// Sets ServerWindow's notification icon with the stored icon and the tip
// "Qorvex网吧服务器", then hides ServerWindow.
void GoToTray();

// Adds ServerWindow's icon again after the taskbar was re-created.
void RestoreTrayIcon();

// Removes ServerWindow's icon at the end of the process. UI thread only.
void RemoveTrayIcon();

// Removes the icon by its record alone (window and identifier), for the
// very end of a process whose UI thread no longer runs; the icon handle is
// left to the process's end.
void RemoveTrayIconFromAnyThread();

}  // namespace qorvex::app
