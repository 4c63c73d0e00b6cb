#include "app/ui/ActivityLog.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "app/LogLine.h"
#include "app/ui/Form.h"
#include "app/ui/LogFile.h"
#include "app/ui/UiTask.h"
#include "app/ui/WindowIds.h"

namespace qorvex::app {
namespace {

std::size_t gLogTextLimit = kLogTextLimit;  // UI thread only
WORD gLastLoggedDay = 0;                    // UI thread only
// Lines logged before ServerWindow existed (a list the program folder sync
// refused at start, before the sign-in): the box shows them first, once it
// is there. Bounded, as nothing else reads them.
std::vector<std::string> gWaitingLines;     // UI thread only
constexpr std::size_t kWaitingLinesLimit = 100;

// Edit positions count characters of the control's own storage: UTF-16
// units for a Unicode window, bytes for an ANSI one.
LPARAM PositionOf(HWND box, const std::string& text, std::size_t bytes) {
    if (!IsWindowUnicode(box)) return static_cast<LPARAM>(bytes);
    return MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(bytes), nullptr, 0);
}

void InsertIntoLogBox(Form* server, HWND box, const std::string& line) {
    const LRESULT end = IsWindowUnicode(box) ? GetWindowTextLengthW(box) : GetWindowTextLengthA(box);
    SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageA(box, EM_SCROLLCARET, 0, 0);
    SendMessageA(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));

    // Weeks of running must not fill the box: past the limit, drop the
    // oldest whole lines down to three quarters of it, so trimming is rare.
    if (static_cast<std::size_t>(GetWindowTextLengthA(box)) <= gLogTextLimit) return;
    const std::string text = server->Text(server::LogBox);
    if (const std::size_t cut = LogTrimPoint(text, gLogTextLimit / 4 * 3); cut > 0) {
        SendMessageA(box, EM_SETSEL, 0, PositionOf(box, text, cut));
        SendMessageA(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        const LRESULT newEnd = IsWindowUnicode(box) ? GetWindowTextLengthW(box) : GetWindowTextLengthA(box);
        SendMessageA(box, EM_SETSEL, static_cast<WPARAM>(newEnd), newEnd);
        SendMessageA(box, EM_SCROLLCARET, 0, 0);
    }
}

void AppendToLogBox(const std::string& line) {
    Form* server = Form::Find(FormId::ServerWindow);
    HWND box = server ? server->Control(server::LogBox) : nullptr;
    if (!box) {
        if (gWaitingLines.size() < kWaitingLinesLimit) gWaitingLines.push_back(line);
        return;
    }
    for (const std::string& waiting : std::exchange(gWaitingLines, {})) InsertIntoLogBox(server, box, waiting);
    InsertIntoLogBox(server, box, line);
}

}  // namespace

void SetLogTextLimit(std::size_t bytes) { gLogTextLimit = bytes; }
std::size_t LogTextLimit() { return gLogTextLimit; }

void AppendLogLine(std::string_view message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string line = FormatLogLine(now.wHour, now.wMinute, now.wSecond, message);
    PostUiTask([now, line = std::move(line)] {
        AppendToLogBox(line);
        // A program that runs for weeks passes many days: the folder is
        // pruned at the first line of each, not only at start-up.
        if (gLastLoggedDay != 0 && gLastLoggedDay != now.wDay) PruneLogFolder();
        gLastLoggedDay = now.wDay;
        AppendToDayLog(now, line);
    });
}

}  // namespace qorvex::app
