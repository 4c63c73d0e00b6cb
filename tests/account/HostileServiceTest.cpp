// The real program signing in against an account service that misbehaves:
// huge replies, replies nested beyond reason, bytes that are not UTF-8,
// pages and scripts instead of JSON, fields of the wrong types, replies cut
// short and a server that never answers. Whatever comes back, the program
// keeps running, says the sign-in failed, answers its messages and lets the
// operator press the button again.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramDriver.h"
#include "RawServer.h"
#include "UiTestSupport.h"
#include "app/WindowLayouts.h"
#include "app/ui/Form.h"
#include "app/ui/MessageBox.h"
#include "support/win/HttpClient.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace signin = app::signin;

constexpr char kMaintenance[] = "服务器正在维护中!";
constexpr char kMessageCaption[] = "信息：";
// What the second press is answered with: a plain refusal (UTF-8 on the wire).
constexpr char kRefusal[] = "{\"status\":false,\"msg\":\"\xe7\x94\xa8\xe6\x88\xb7\xe5\x90\x8d\xe6\x88\x96\xe5\xaf\x86"
                            "\xe7\xa0\x81\xe9\x94\x99\xe8\xaf\xaf\"}";
constexpr char kRefusalText[] = "用户名或密码错误";

// A silent server is given up after the program's receive time-out.
constexpr auto kReceiveTimeOut = std::chrono::duration_cast<std::chrono::seconds>(
    std::chrono::milliseconds(win::kReceiveTimeoutMs));
// Far above what the program needs for the largest reply it accepts (16 MiB,
// read once and converted once), far below what a reply read without bound
// would take.
constexpr std::size_t kMaxPeakWorkingSet = 128u << 20;

// A whole HTTP reply around `body`.
std::string HttpReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Reply bytes as the program shows them: UTF-8 decoded, then in the ANSI
// code page, every invalid sequence replaced by the converters.
std::string AnsiFromUtf8(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int wideSize = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideSize);
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideSize, ansi.data(), size, nullptr, nullptr);
    return ansi;
}

// `n` bytes that follow no format at all (no zero byte, which would end the
// text of a message box early).
std::string Junk(std::size_t n) {
    std::string junk(n, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (char& c : junk) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(1 + state % 255);
    }
    return junk;
}

// One planned answer of the hostile service.
struct Answer {
    std::string bytes;  // written as they are, then the connection is ended
    bool never = false; // the request is taken and then nothing is said
};

// A scripted service on loopback: answers connection after connection with
// the script's entries in turn, the last one for every further connection.
class HostileService {
public:
    explicit HostileService(std::vector<Answer> script)
        : script_(std::move(script)), server_([this](RawConnection& peer) { Serve(peer); }) {}

    std::string Base() const { return server_.Url("/"); }
    int Requests() const { return server_.Requests(); }

private:
    void Serve(RawConnection& peer) {
        const Answer& answer = script_[std::min<std::size_t>(static_cast<std::size_t>(peer.Index()), script_.size() - 1)];
        if (answer.never) {
            while (!peer.Stopping()) std::this_thread::sleep_for(50ms);
            return;
        }
        peer.Send(answer.bytes);
    }

    const std::vector<Answer> script_;
    RawServer server_;
};

// The message box's text, however long, in the ANSI code page.
std::string MessageText(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(text, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 10000, &length)) return "<no answer>";
    std::wstring wide(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(text, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()), SMTO_BLOCK, 10000,
                        &copied);
    wide.resize(copied);
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
    return ansi;
}

// The window handles messages within a short limit.
bool Answers(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 2000, &result) != 0;
}

struct Memory {
    std::size_t peakWorkingSet = 0;
    std::size_t peakPrivate = 0;
};

std::optional<Memory> MemoryOf(DWORD pid) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!process || !GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return std::nullopt;
    return Memory{counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

// One reply the service should never send, and what the operator is told.
struct HostileCase {
    const char* name;
    std::string (*reply)();    // the bytes on the wire; null: nothing, ever
    std::string (*message)();  // the text of the message box
    std::chrono::seconds within;  // from the press to the message
    std::chrono::seconds notBefore{};
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::string Maintenance() { return kMaintenance; }
std::string HugeText() { return std::string(6 << 20, 'x'); }
std::string PaddedSuccess() { return "{\"status\":true,\"pad\":\"" + HugeText() + "\"}"; }
std::string HugeRefusal() { return "{\"status\":false,\"msg\":\"" + HugeText() + "\"}"; }
// Longer than any message box can take, short enough to be read whole.
std::string LongPage() {
    std::string page = "<html><body><pre>";
    while (page.size() < 40'000) page += "proxy error: upstream timed out\n";
    return page + "</pre></body></html>";
}
// 35 000 characters: more than MessageBoxA can convert.
constexpr int kLongMessageRepeats = 5000;
std::string LongMessage() {
    std::string msg;
    for (int i = 0; i < kLongMessageRepeats; ++i) msg += "账号已被锁定 ";
    return msg;
}
std::string LongRefusal() {
    std::string msg;
    // The same words in UTF-8, as the service sends them.
    for (int i = 0; i < kLongMessageRepeats; ++i) {
        msg += "\xe8\xb4\xa6\xe5\x8f\xb7\xe5\xb7\xb2\xe8\xa2\xab\xe9\x94\x81\xe5\xae\x9a ";
    }
    return "{\"status\":false,\"msg\":\"" + msg + "\"}";
}
std::string DeepNesting() { return std::string(100'000, '[') + std::string(100'000, ']'); }
// A success, but one level deeper than any reply is read.
std::string SuccessTooDeep() {
    std::string reply = "{\"status\":true,\"data\":";
    for (int i = 0; i < 64; ++i) reply += "{\"a\":";
    return reply + "1" + std::string(64, '}') + "}";
}
// Overlong forms, a lone surrogate, a code point beyond Unicode, stray
// continuation and lead bytes.
constexpr char kInvalidUtf8[] = "\xff\xfe\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf bad";
std::string InvalidInMessage() { return std::string("{\"status\":false,\"msg\":\"") + kInvalidUtf8 + "\"}"; }
std::string InvalidAround() { return "\xff\xfe{\"status\":true}\x80"; }
constexpr char kPage[] = "<html><body><script>while(true){alert('x')}</script></body></html>";
// A script engine would hang on this, or sign in if it ever finished.
constexpr char kScript[] = "(function(){while(true){}return {\"status\":true}})()";
constexpr char kWrongTypes[] = R"({"status":"yes","msg":{"text":"x"},"code":[4039041001],"data":{"qrcode":7}})";

const HostileCase kCases[] = {
    {"SuccessPaddedToSeveralMiB", [] { return HttpReply(PaddedSuccess()); },
     [] { return Maintenance() + PaddedSuccess(); }, 30s},
    {"RefusalWithAMessageOfSeveralMiB", [] { return HttpReply(HugeRefusal()); },
     [] { return Maintenance() + HugeRefusal(); }, 30s},
    {"SeveralMiBOfJunk", [] { return HttpReply(Junk(5 << 20)); },
     [] { return Maintenance() + AnsiFromUtf8(Junk(5 << 20)); }, 30s},
    {"ErrorPageOf40KB", [] { return HttpReply(LongPage()); }, [] { return Maintenance() + LongPage(); }, 20s},
    {"RefusalWithALongMessage", [] { return HttpReply(LongRefusal()); }, [] { return LongMessage(); }, 20s},
    {"BeyondAnyReplySize", [] { return HttpReply(std::string(40 << 20, 'x')); }, Maintenance, 30s},
    {"NestedAHundredThousandDeep", [] { return HttpReply(DeepNesting()); },
     [] { return Maintenance() + DeepNesting(); }, 20s},
    {"SuccessNestedOneLevelTooDeep", [] { return HttpReply(SuccessTooDeep()); },
     [] { return Maintenance() + SuccessTooDeep(); }, 20s},
    {"InvalidUtf8InTheMessage", [] { return HttpReply(InvalidInMessage()); },
     [] { return AnsiFromUtf8(kInvalidUtf8); }, 20s},
    {"InvalidUtf8AroundTheJson", [] { return HttpReply(InvalidAround()); },
     [] { return Maintenance() + AnsiFromUtf8(InvalidAround()); }, 20s},
    {"HtmlPageWithAScript", [] { return HttpReply(kPage); }, [] { return Maintenance() + kPage; }, 20s},
    {"ScriptInsteadOfJson", [] { return HttpReply(kScript); }, [] { return Maintenance() + kScript; }, 20s},
    {"RightFieldsOfWrongTypes", [] { return HttpReply(kWrongTypes); },
     [] { return Maintenance() + kWrongTypes; }, 20s},
    {"NumberForTheMessageArrayForTheStatus", [] { return HttpReply(R"({"status":[true],"msg":12345,"code":{}})"); },
     [] { return std::string("12345"); }, 20s},
    {"CutShortInTheBody",
     [] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n{\"status\":true"); },
     Maintenance, 20s},
    {"CutShortInTheHead", [] { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); }, Maintenance, 20s},
    {"NeverAnswers", nullptr, Maintenance, kReceiveTimeOut + 15s, kReceiveTimeOut - 5s},
};

class HostileServiceTest : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        EndProcessesNamed({"qorvex_server.exe"});
        savedTemp_ = TempFolder();
        // A folder per case: a copy that crashed may hold its executable
        // for a while.
        sandbox_ = EmptyTempFolder(std::string("qorvex-hostile-") + GetParam().name);
        // A copy outside any install folder signs in without installing
        // itself or starting the folder sync; its lock file is the test's own.
        const std::string folder = sandbox_ + "\\program";
        CreateDirectoryA(folder.c_str(), nullptr);
        exe_ = folder + "\\qorvex_server.exe";
        ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), exe_.c_str(), FALSE)) << GetLastError();
        const std::string lockFolder = sandbox_ + "\\tmp";
        CreateDirectoryA(lockFolder.c_str(), nullptr);
        SetEnvironmentVariableA("TEMP", lockFolder.c_str());
        SetEnvironmentVariableA("TMP", lockFolder.c_str());
    }
    void TearDown() override {
        EndProcessesNamed({"qorvex_server.exe"});
        SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", nullptr);
        SetEnvironmentVariableA("TEMP", savedTemp_.c_str());
        SetEnvironmentVariableA("TMP", savedTemp_.c_str());
        RemoveTree(sandbox_);
    }

    // The program's message box, waiting up to `timeout`; gives up early
    // when the program has ended.
    static HWND WaitForMessage(Program& program, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && program.Running()) {
            if (HWND box = FindTopLevel(kMessageCaption, program.Pid()); box && IsWindowVisible(box)) return box;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    }

    std::string exe_;
    std::string sandbox_;
    std::string savedTemp_;
};

// A freshly started program presses sign-in against the hostile reply; the
// second press of the button is answered with a plain refusal.
TEST_P(HostileServiceTest, EndsInAMessageAndTheButtonWorksAgain) {
    const HostileCase& c = GetParam();
    Answer first;
    if (c.reply) {
        first.bytes = c.reply();
    } else {
        first.never = true;
    }
    const std::string expected = c.message();
    HostileService service({std::move(first), {HttpReply(kRefusal)}});
    SetEnvironmentVariableA("QORVEX_ACCOUNT_API_BASE", service.Base().c_str());
    Program program = StartProgram(exe_);
    HWND window = WaitForWindow(kSignInCaption, program.Pid(), 20s);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Answers(window)) << "start-up over";
    HWND button = ControlById(window, signin::SignInButton);
    SendMessageA(ControlById(window, signin::UserNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("operator"));
    SendMessageA(ControlById(window, signin::PasswordBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("secret"));

    const auto pressed = Clock::now();
    PostMessageA(button, BM_CLICK, 0, 0);
    // The request runs on the UI thread: while it waits, the window does
    // not answer (by design); it only has to come back.
    std::optional<bool> answeredWhileWaiting;
    if (c.notBefore > 5s) {
        std::this_thread::sleep_for(2s);
        answeredWhileWaiting = Answers(window);
    }
    HWND box = WaitForMessage(program, c.within);
    const auto shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    ASSERT_TRUE(program.Running()) << "the program ended";
    ASSERT_NE(box, nullptr) << "no message within " << c.within.count() << " s";
    EXPECT_GE(shownAfter, c.notBefore);
    std::cout << "[ measured ] " << c.name << ": message after " << shownAfter.count() << " ms";
    if (answeredWhileWaiting) {
        std::cout << (*answeredWhileWaiting ? ", answered" : ", did not answer") << " while waiting";
    }
    const std::optional<Memory> memory = MemoryOf(program.Pid());
    if (memory) {
        std::cout << ", peak working set " << (memory->peakWorkingSet >> 20) << " MiB, peak private "
                  << (memory->peakPrivate >> 20) << " MiB";
    }
    std::cout << std::endl;
    ASSERT_TRUE(memory.has_value());
    EXPECT_LT(memory->peakWorkingSet, kMaxPeakWorkingSet);
    EXPECT_EQ(service.Requests(), 1);
    // A text too long for a message box is cut on a character boundary
    // and ends in "……".
    const std::string shown = MessageText(box);
    if (expected.size() <= app::kMaxMessageBytes) {
        EXPECT_TRUE(shown == expected) << shown.substr(0, 200);
    } else {
        const std::string cut = "……";
        ASSERT_TRUE(shown.ends_with(cut)) << shown.substr(0, 200);
        EXPECT_LE(shown.size(), app::kMaxMessageBytes);
        EXPECT_GE(shown.size() + 1, app::kMaxMessageBytes) << "at most half a character short";
        EXPECT_TRUE(expected.starts_with(shown.substr(0, shown.size() - cut.size()))) << shown.substr(0, 200);
    }
    EXPECT_TRUE(Answers(window)) << "while the message is open";

    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(button) != FALSE; }, 10s));
    EXPECT_FALSE(IsWindow(box));
    EXPECT_TRUE(Answers(window)) << "after the message";
    EXPECT_EQ(FindTopLevel(kServerCaption, program.Pid()), nullptr) << "not signed in";

    // The button again: a plain refusal this time, shown as such.
    PostMessageA(button, BM_CLICK, 0, 0);
    HWND again = WaitForMessage(program, 15s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(service.Requests(), 2);
    EXPECT_EQ(MessageText(again), kRefusalText);
    PostMessageA(again, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(button) != FALSE; }, 10s));
    EXPECT_TRUE(program.Running());
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileServiceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qorvex::test
