#include "app/ui/MessageBox.h"

#include <windows.h>

#include <string>

#include "support/GbkText.h"

namespace qorvex::app {

void ShowMessage(std::string_view text) {
    // The box shows the text up to its first zero byte, so only that part
    // counts against the bound.
    text = text.substr(0, text.find('\0'));
    std::string shown(text);
    if (text.size() > kMaxMessageBytes) {
        constexpr std::string_view kCut = "……";
        shown.assign(CutAtWholeCharacters(text, kMaxMessageBytes - kCut.size())).append(kCut);
    }
    MessageBoxA(nullptr, shown.c_str(), "信息：", MB_OK | MB_TASKMODAL);
}

}  // namespace qorvex::app
