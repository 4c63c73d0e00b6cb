// The real program, started exactly as qorvex_server.exe starts, with three
// things added for long runs: the pauses of the watchdog and of both sync
// loops shortened, a record of the process's own handles and memory taken
// at a steady beat, and numbered lines appended to the activity log from a
// thread of its own, so that a reader of the log box can tell whether any
// line went missing. Everything is set through the environment, so the
// program's own command line stays what an operator's would be:
//
//   QORVEX_SOAK_WATCHDOG_PAUSE_MS  pause between two watchdog cycles
//   QORVEX_SOAK_SYNC_PAUSE_MS      pause after each pass of both sync loops
//   QORVEX_SOAK_SAMPLES            file the samples are appended to, one line
//                                  "tick handles working-set-KiB private-KiB markers"
//   QORVEX_SOAK_SAMPLE_MS          beat of the samples (default 100)
//   QORVEX_SOAK_MARKER_MS          beat of the numbered log lines (0: none)
//   QORVEX_SOAK_LOG_LIMIT_BYTES    the log box's limit, when not its own
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SoakMarkers.h"
#include "app/Program.h"
#include "app/ui/ActivityLog.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/UiTask.h"

namespace {

std::atomic<unsigned long> gMarkersAppended{0};
std::atomic<bool> gServerWindowSeen{false};

std::string Environment(const char* name) {
    char value[1024] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// A positive number from the environment, or 0.
DWORD NumberFrom(const char* name) {
    return static_cast<DWORD>(std::strtoul(Environment(name).c_str(), nullptr, 10));
}

std::string gSampleFile;
DWORD gSampleMs = 100;
DWORD gMarkerMs = 0;

// The process's open handles. Wine answers GetProcessHandleCount with 0, so
// the count is taken from the system's handle table there.
struct HandleTableEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleTableEntry entries[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
using QuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

unsigned long OwnHandleCount() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) return handles;
    static const auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return 0;
    static std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            const ULONG_PTR self = GetCurrentProcessId();
            unsigned long own = 0;
            for (ULONG_PTR i = 0; i < table->count; ++i) {
                if (table->entries[i].processId == self) ++own;
            }
            return own;
        }
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
    }
    return 0;
}

// Committed private memory, added up over the address space: the same
// figure on Windows and under Wine, which leaves PrivateUsage at 0.
unsigned long long PrivateBytes() {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION region = {};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if (region.RegionSize == 0) break;
    }
    return total;
}

void AppendSample() {
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%lu %lu %llu %llu %lu\r\n", GetTickCount(), OwnHandleCount(),
                                static_cast<unsigned long long>(memory.WorkingSetSize / 1024), PrivateBytes() / 1024,
                                gMarkersAppended.load());
    // Opened for each line, so that a reader always finds whole lines and
    // the harness's own handle use stays flat.
    HANDLE file = CreateFileA(gSampleFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

DWORD WINAPI SampleThread(LPVOID) {
    for (;;) {
        AppendSample();
        Sleep(gSampleMs);
    }
}

// Lines appended before the status window exists are dropped by design, so
// the numbering starts only once the UI thread has seen that window.
DWORD WINAPI MarkerThread(LPVOID) {
    while (!gServerWindowSeen.load()) {
        qorvex::app::PostUiTask([] {
            if (qorvex::app::Form::Find(qorvex::app::FormId::ServerWindow)) gServerWindowSeen = true;
        });
        Sleep(100);
    }
    for (unsigned long n = 1;; ++n) {
        qorvex::app::AppendLogLine(qorvex::test::SoakMarkerText(n));
        gMarkersAppended = n;
        Sleep(gMarkerMs);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    qorvex::app::ProgramTuning tuning;
    if (const DWORD ms = NumberFrom("QORVEX_SOAK_WATCHDOG_PAUSE_MS")) tuning.watchdogPause = std::chrono::milliseconds(ms);
    if (const DWORD ms = NumberFrom("QORVEX_SOAK_SYNC_PAUSE_MS")) {
        tuning.folderSyncPause = std::chrono::milliseconds(ms);
        tuning.packageUpdatePause = std::chrono::milliseconds(ms);
    }
    // The log box's storage grows with every line until the limit: a small
    // limit takes the log out of the memory figure of a long run.
    if (const DWORD bytes = NumberFrom("QORVEX_SOAK_LOG_LIMIT_BYTES")) tuning.logTextLimit = bytes;
    gSampleFile = Environment("QORVEX_SOAK_SAMPLES");
    if (const DWORD ms = NumberFrom("QORVEX_SOAK_SAMPLE_MS")) gSampleMs = ms;
    gMarkerMs = NumberFrom("QORVEX_SOAK_MARKER_MS");
    if (!gSampleFile.empty()) {
        if (HANDLE thread = CreateThread(nullptr, 0, SampleThread, nullptr, 0, nullptr)) CloseHandle(thread);
    }
    if (gMarkerMs > 0) {
        if (HANDLE thread = CreateThread(nullptr, 0, MarkerThread, nullptr, 0, nullptr)) CloseHandle(thread);
    }

    // From here on exactly what qorvex_server.exe's entry does.
    const int code = qorvex::app::RunProgram(tuning);
    qorvex::app::EndProcess(code);
}
