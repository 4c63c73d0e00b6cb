// Stands in for other programs in the tests of the local web service.
// "--record FILE": a handler the shell runs to open FILE; it appends its
// command line to the file named by QORVEX_TEST_RECORD (when set) and ends
// at once. Without arguments: a copy of the web server that never answers,
// waiting until it is terminated.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    if (lstrlenA(commandLine) >= 8 && CompareStringA(LOCALE_INVARIANT, 0, commandLine, 8, "--record", 8) == CSTR_EQUAL) {
        char record[MAX_PATH * 2] = {};
        const DWORD n = GetEnvironmentVariableA("QORVEX_TEST_RECORD", record, sizeof record);
        if (n == 0 || n >= sizeof record) return 0;
        HANDLE file = CreateFileA(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        DWORD written = 0;
        WriteFile(file, commandLine, static_cast<DWORD>(lstrlenA(commandLine)), &written, nullptr);
        WriteFile(file, "\r\n", 2, &written, nullptr);
        CloseHandle(file);
        return 0;
    }
    // Says it has started: a process terminated while Wine is still starting
    // it may go on running, so tests wait for this before ending copies.
    char name[64];
    wsprintfA(name, "QorvexHelperReady-%lu", GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, TRUE, name);
    Sleep(INFINITE);
    CloseHandle(ready);
    return 0;
}
