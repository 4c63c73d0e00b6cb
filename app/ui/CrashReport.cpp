#include "app/ui/CrashReport.h"

#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "app/LogFolderRules.h"
#include "app/LogLine.h"
#include "app/ui/LogFile.h"
#include "app/ui/ProcessLifetime.h"
#include "app/ui/ProcessState.h"
#include "app/ui/TrayIcon.h"
#include "support/win/Handles.h"
#include "support/win/Thread.h"

namespace qorvex::app {
namespace {

// Raised for a C++ terminate or an abort, so that they end the way every
// other crash does.
constexpr DWORD kAbnormalEnd = 0xE0515658;

// How long the crashed thread waits for the report before it ends the
// process anyway (the report's thread may itself be stuck, on a lock the
// crashed thread held).
constexpr DWORD kReportTimeoutMs = 60'000;

constexpr char kRestartRecordName[] = "restarts.txt";

using WriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                  PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// What the report needs from outside is made at start, and a thread of its
// own, already waiting, writes it on a stack of its own: a crashed thread
// may have no stack left (an overflow), and starting a thread or loading a
// library in a crashed process can hang on a lock the crash left held. The
// report still builds its texts on the heap; should the crash have left the
// heap locked, the crashed thread's wait runs out and the process ends
// without a report.
struct CrashState {
    std::string logFolder;
    std::string restartCommandLine;
    win::UniqueHandle crashed{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    win::UniqueHandle reported{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<WriteDumpFn> writeDump{nullptr};
    std::atomic<DWORD> reportThreadId{0};
    std::atomic<bool> claimed{false};
    EXCEPTION_POINTERS* exception = nullptr;
    DWORD crashedThreadId = 0;
};

CrashState* gCrash = nullptr;  // made once, never freed
std::atomic<bool> gSignedIn{false};

std::string Hex(unsigned long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

// A new file for the report: crashes within one second (of copies started
// one after the other) each keep their own.
std::string CreateReportFile(const SYSTEMTIME& at, win::UniqueHandle& file) {
    const std::string base = CrashReportName(at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond);
    for (int n = 1; n <= 9; ++n) {
        std::string name = base;
        if (n > 1) name.insert(name.size() - 4, "-" + std::to_string(n));
        file.reset(CreateFileA((gCrash->logFolder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return name;
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return {};
}

bool WriteMinidump(HANDLE file) {
    const WriteDumpFn writeDump = gCrash->writeDump;
    if (!writeDump) return false;
    MINIDUMP_EXCEPTION_INFORMATION info = {};
    info.ThreadId = gCrash->crashedThreadId;
    info.ExceptionPointers = gCrash->exception;
    info.ClientPointers = FALSE;
    return writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr) !=
           FALSE;
}

std::string ReadRestartRecord(const std::string& path) {
    const win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string record(kCrashRestartRecordLimit, '\0');
    DWORD got = 0;
    if (!ReadFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &got, nullptr)) return {};
    record.resize(got);
    return record;
}

bool WriteRestartRecord(const std::string& path, const std::string& record) {
    const win::UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
           written == record.size() && FlushFileBuffers(file.get());
}

// A new copy, unattended, unless it crashed too often of late. The count is
// kept on disk across the copies; a count that cannot be kept allows no
// restart, so a broken program never starts itself over and over.
void RestartIfAllowed() {
    if (!gSignedIn) {
        LogToFileOnly("未登录过，不自动重新启动");
        return;
    }
    const std::string recordPath = gCrash->logFolder + "\\" + kRestartRecordName;
    const CrashRestartPlan plan = PlanCrashRestart(ReadRestartRecord(recordPath), SystemSecondsNow());
    if (!plan.restart) {
        LogToFileOnly("10 分钟内已自动重新启动 " + std::to_string(plan.recentRestarts) + " 次，不再重新启动");
        return;
    }
    if (!WriteRestartRecord(recordPath, plan.record)) {
        LogToFileOnly("无法记录重新启动次数，不自动重新启动");
        return;
    }
    LogToFileOnly("自动重新启动（10 分钟内第 " + std::to_string(plan.recentRestarts + 1) + " 次）");
    // As the self-update does: the new copy must not find the lock held.
    CloseInstanceLock();
    if (!StartProgram(gCrash->restartCommandLine)) LogToFileOnly("自动重新启动失败");
}

void ReportCrash() {
    SYSTEMTIME at;
    GetLocalTime(&at);
    const EXCEPTION_RECORD& record = *gCrash->exception->ExceptionRecord;
    CreateDirectoryA(gCrash->logFolder.c_str(), nullptr);
    win::UniqueHandle file;
    const std::string dump = CreateReportFile(at, file);
    // The line goes first: writing the dump takes seconds (under Wine), and
    // should it never end, the line is there all the same.
    AppendToDayLog(at, FormatLogLine(at.wHour, at.wMinute, at.wSecond,
                                     "程序崩溃：异常 " + Hex(record.ExceptionCode, 8) + "，地址 " +
                                         Hex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress), 16) + "，" +
                                         (dump.empty() ? std::string("未能写出崩溃报告") : "崩溃报告 " + dump)));
    if (!dump.empty()) {
        const bool written = WriteMinidump(file.get());
        file.reset();
        if (!written) {
            DeleteFileA((gCrash->logFolder + "\\" + dump).c_str());
            LogToFileOnly("未能写出崩溃报告 " + dump);
        }
    }
    // The icon would stay in the notification area until the mouse passed
    // over it.
    RemoveTrayIconFromAnyThread();
    RestartIfAllowed();
}

DWORD WINAPI ReportThread(LPVOID) {
    gCrash->reportThreadId = GetCurrentThreadId();
    // Loaded now, while nothing is wrong, and only in the background: the
    // start of the program does not wait for it.
    if (HMODULE dbghelp = LoadLibraryA("dbghelp.dll")) {
        gCrash->writeDump = reinterpret_cast<WriteDumpFn>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
    WaitForSingleObject(gCrash->crashed.get(), INFINITE);
    // Whatever the report gets to (out of memory, say), the process ends.
    win::Guarded<int>(0, [] {
        ReportCrash();
        return 0;
    });
    SetEvent(gCrash->reported.get());
    return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    const UINT code = exception->ExceptionRecord->ExceptionCode;
    // The report itself crashed: end without one.
    if (GetCurrentThreadId() == gCrash->reportThreadId) TerminateProcess(GetCurrentProcess(), code);
    // Another thread crashed first; its report ends the process.
    if (gCrash->claimed.exchange(true)) {
        Sleep(INFINITE);
    }
    gCrash->exception = exception;
    gCrash->crashedThreadId = GetCurrentThreadId();
    SetEvent(gCrash->crashed.get());
    WaitForSingleObject(gCrash->reported.get(), kReportTimeoutMs);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void EndAbnormally() {
    RaiseException(kAbnormalEnd, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    TerminateProcess(GetCurrentProcess(), kAbnormalEnd);
    for (;;) Sleep(INFINITE);
}

}  // namespace

void InstallCrashReports() {
    if (gCrash) return;
    gCrash = new CrashState;
    gCrash->logFolder = LogFolder();
    gCrash->restartCommandLine = "\"" + ExecutablePath() + "\" -z";
    const HANDLE thread = CreateThread(nullptr, 0, &win::GuardedThreadRoutine<ReportThread>, nullptr, 0, nullptr);
    if (!thread) return;
    CloseHandle(thread);
    // No "program error" box, from the system or from the C runtime.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate(EndAbnormally);
    std::signal(SIGABRT, [](int) { EndAbnormally(); });
}

void NoteSignedIn() { gSignedIn = true; }
bool HasSignedIn() { return gSignedIn; }

}  // namespace qorvex::app
