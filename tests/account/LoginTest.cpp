// Sign-in against a scripted account service on loopback, with the real
// windows on this thread and a watcher thread answering the dialogs the way
// an operator would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "LoopbackServer.h"
#include "UiTestSupport.h"
#include "account/BarProfile.h"
#include "account/Login.h"
#include "app/CredentialStore.h"
#include "app/WindowLayouts.h"
#include "app/ui/Form.h"
#include "app/ui/ProcessState.h"
#include "app/ui/Settings.h"
#include "support/Digest.h"

namespace qorvex::account {
namespace {

using namespace std::chrono_literals;
using app::Form;
using app::FormId;
namespace signin = app::signin;
namespace qrbinding = app::qrbinding;

// UTF-8 bytes on the wire, as the account API sends them.
constexpr char kUtf8Wrong[] = "\xe5\xaf\x86\xe7\xa0\x81\xe9\x94\x99\xe8\xaf\xaf";  // 密码错误
constexpr char kGbkWrong[] = "密码错误";
constexpr char kUtf8Bar[] = "\xe6\x98\x9f\xe6\xb2\xb3\xe7\xbd\x91\xe5\x92\x96";    // 星河网咖
constexpr char kGbkBar[] = "星河网咖";
constexpr char kSuccess[] = R"({"status":true,"msg":"ok","data":{"info":{"id":1024,"name":"星河"}}})";

// What the watcher does when a dialog appears.
enum class QrAnswer { Bound, NotBound };

// Watches this process's top-level windows from another thread: records and
// confirms every message box, and answers the QR binding dialog.
class DialogWatcher {
public:
    // The thread starts at once and runs until destruction, so a dialog that shows before the code
    // under test returns is still answered.
    explicit DialogWatcher(std::deque<QrAnswer> qrAnswers = {}) : qrAnswers_(std::move(qrAnswers)) {
        thread_ = std::thread([this] { Run(); });
    }
    // Set the flag and join before the members go; the thread reads them on every pass.
    ~DialogWatcher() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The colour in the middle of the QR picture each time the dialog showed.
    std::vector<COLORREF> QrCentres() const {
        std::lock_guard lock(mutex_);
        return qrCentres_;
    }

private:
    // Polls every 20 ms rather than hooking, and visits only the windows of the thread that built
    // the watcher, which is the test's UI thread.
    void Run() {
        while (!stop_) {
            EnumThreadWindows(uiThread_, Visit, reinterpret_cast<LPARAM>(this));
            std::this_thread::sleep_for(20ms);
        }
    }
    // Each window is handled once, through handled_; a dialog that stays visible until its posted
    // click is processed is not recorded a second time.
    static BOOL CALLBACK Visit(HWND hwnd, LPARAM lp) {
        auto* self = reinterpret_cast<DialogWatcher*>(lp);
        if (!IsWindowVisible(hwnd) || self->handled_.count(hwnd)) return TRUE;
        char cls[64] = {};
        GetClassNameA(hwnd, cls, sizeof cls);
        // Never a message to the UI thread from here: it may be busy in a
        // request, and this thread must not wait for it.
        wchar_t caption[64] = {};
        InternalGetWindowText(hwnd, caption, 64);
        // Only a standard dialog-class window with this exact caption counts as a message box; its
        // text is what the tests compare with the expected messages.
        if (std::string(cls) == "#32770" && std::wstring(caption) == L"\x4FE1\x606F\xFF1A") {  // 信息：
            char text[1024] = {};
            GetDlgItemTextA(hwnd, 0xFFFF, text, sizeof text);
            {
                std::lock_guard lock(self->mutex_);
                self->messages_.push_back(text);
            }
            self->handled_.insert(hwnd);
            // Posted, never sent, so this thread does not block on a UI thread that may be inside
            // a request.
            PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
        } else if (std::string(cls) == "QorvexForm" && caption[0] == L'\0') {
            HWND picture = test::ControlById(hwnd, qrbinding::QrPictureBox);
            // A new window may take a moment to reach the screen.
            COLORREF centre = CLR_INVALID;
            // Waits until the centre shows the red picture, for at most 60 tries of 50 ms, about 3
            // seconds; if it never turns red, the last pixel read is recorded.
            for (int i = 0; i < 60 && centre != RGB(255, 0, 0); ++i) {
                std::this_thread::sleep_for(50ms);
                HDC dc = GetDC(picture);
                // The centre of the 256 by 236 test picture: 256 / 2 = 128 and 236 / 2 = 118.
                centre = GetPixel(dc, 128, 118);
                ReleaseDC(picture, dc);
            }
            // With no scripted answer left, the dialog is closed as if the operator did not bind.
            QrAnswer answer = QrAnswer::NotBound;
            {
                std::lock_guard lock(self->mutex_);
                self->qrCentres_.push_back(centre);
                if (!self->qrAnswers_.empty()) {
                    answer = self->qrAnswers_.front();
                    self->qrAnswers_.pop_front();
                }
            }
            self->handled_.insert(hwnd);
            const int button = answer == QrAnswer::Bound ? qrbinding::BoundButton : qrbinding::QrCloseButton;
            // The click is posted to the chosen button itself, so the dialog reacts as if the
            // operator clicked it.
            PostMessageA(test::ControlById(hwnd, button), BM_CLICK, 0, 0);
        }
        return TRUE;
    }

    // Initialised while the test's thread constructs the watcher, before the watcher thread
    // starts.
    DWORD uiThread_ = GetCurrentThreadId();
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<COLORREF> qrCentres_;
    std::deque<QrAnswer> qrAnswers_;
    std::set<HWND> handled_;
    std::thread thread_;
};

// The account service: answers POST api/login with the scripted replies in
// turn (the last one repeats), and serves a red PNG as the QR picture.
class LoginTest : public ::testing::Test {
protected:
    // Every Created binding is dropped except the QR binding window's, so only that form's Created
    // handler runs while these tests load forms.
    void SetUp() override {
        for (const app::EventBinding& b : app::ProgramEventTable()) {
            if (b.event == app::FormEvent::Created && b.form != FormId::QrBindingWindow) continue;
            events_.push_back(b);
        }
        // TearDown puts the program's own tables back with UseProgramTables.
        app::UseFormTables(app::ProgramLayouts(), events_);
        server_.Post("/api/login", [this](const auto&, auto& res) {
            std::lock_guard lock(mutex_);
            // Hands out the front reply, and an empty body when nothing has been scripted yet.
            const std::string reply = replies_.size() > 1 ? replies_.front() : replies_.empty() ? "" : replies_.front();
            if (replies_.size() > 1) replies_.pop_front();
            res.set_content(reply, "application/json; charset=utf-8");
        });
        // The QR picture is read under the same lock, since ServeQrPicture may change it between
        // cases.
        server_.Get("/qr.png", [this](const auto&, auto& res) {
            std::lock_guard lock(mutex_);
            res.set_content(qrPicture_, "image/png");
        });
        server_.Start();
        // Process-wide state is reset here because earlier tests in the same process may have left
        // it set.
        app::AccountApiBase = server_.Url("/");
        app::AutoStartFlag = false;
        app::SignInBusy = false;
        RetryAfterBinding = false;
        LastLoginReply.clear();
        // Keeps the unattended retry waits short; the other prompts stay the program's own
        // windows.
        prompts_.retryPause = 30ms;
        signIn_ = Form::Load(FormId::SignInWindow, false);
        ASSERT_NE(signIn_, nullptr);
        // Credentials holding a space and an ampersand, which must reach the wire unencoded.
        SetBoxes("a b&c", "secret");
    }
    void TearDown() override {
        // Closes whatever forms a test left open, then pumps briefly so the closes are processed
        // before the next SetUp.
        for (FormId id : {FormId::QrBindingWindow, FormId::ServerWindow, FormId::SignInWindow}) {
            if (Form* f = Form::Find(id)) f->Close();
        }
        test::PumpFor(30ms);
        app::AutoStartFlag = false;
        app::UseProgramTables();
        // Removes the settings file that sign-in and credential tests write.
        DeleteFileA(app::LocalSettingsPath().c_str());
    }

    static std::string RedPng() { return test::SolidPng(256, 236, 255, 0, 0); }
    // The red picture padded after its end to `size` bytes: still a picture
    // any decoder shows, but of that size on the wire.
    static std::string RedPngOfSize(std::size_t size) {
        std::string png = RedPng();
        // Pads with zero bytes; a size smaller than the picture, such as 0, leaves it as it is.
        png.resize(std::max(size, png.size()), '\0');
        return png;
    }
    void ServeQrPicture(std::string picture) {
        std::lock_guard lock(mutex_);
        qrPicture_ = std::move(picture);
    }

    // Replaces the whole script; the handler keeps the last entry for every later request.
    void Script(std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        replies_.assign(replies.begin(), replies.end());
    }
    void SetBoxes(const std::string& user, const std::string& password) {
        signIn_->SetText(signin::UserNameBox, user);
        signIn_->SetText(signin::PasswordBox, password);
    }
    // Only POSTs count; GETs of the QR picture are left out.
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        for (const auto& seen : server_.Seen()) {
            if (seen.method == "POST") bodies.push_back(seen.body);
        }
        return bodies;
    }
    // Login as SignIn runs it: busy, button disabled.
    bool RunLogin() {
        app::SignInBusy = true;
        signIn_->EnableControl(signin::SignInButton, false);
        return Login(prompts_);
    }
    // Both must hold: the busy flag cleared and the button enabled again.
    bool ButtonUsable() const {
        return !app::SignInBusy && IsWindowEnabled(signIn_->Control(signin::SignInButton));
    }
    std::string QrReply() const {
        // The code is a JSON number here, and qrcode points at this server's picture, so the
        // dialog downloads it.
        return std::string(R"({"status":false,"code":4039041001,"msg":"bind first","data":{"qrcode":")") +
               server_.Url("/qr.png") + "\"}}";
    }

    std::vector<app::EventBinding> events_;
    // The real prompts, which show the program's windows; that is why a DialogWatcher is needed.
    LoginPrompts prompts_ = ProgramLoginPrompts();
    testing::LoopbackServer server_;
    std::mutex mutex_;
    std::deque<std::string> replies_;
    std::string qrPicture_ = RedPng();
    Form* signIn_ = nullptr;
};

TEST_F(LoginTest, SuccessSendsTheFormBodyAndKeepsTheReplyWhole) {
    // The name arrives as UTF-8; the kept reply must hold it as GBK.
    Script({std::string(R"({"status":true,"data":{"info":{"id":7,"name":")") + kUtf8Bar + "\"}}}"});
    DialogWatcher watcher;
    EXPECT_TRUE(RunLogin());
    ASSERT_EQ(Bodies().size(), 1u);
    EXPECT_EQ(Bodies()[0], "username=a b&c&password=" + support::DigestText(AsBytes("secret")));
    EXPECT_EQ(LastLoginReply, std::string(R"({"status":true,"data":{"info":{"id":7,"name":")") + kGbkBar + "\"}}}");
    EXPECT_TRUE(watcher.Messages().empty());
    EXPECT_TRUE(app::SignInBusy) << "stays set: the window is about to go";
}

TEST_F(LoginTest, InteractiveFailuresShowOneMessageAndGiveTheButtonBack) {
    static const struct {
        const char* name;
        std::string reply;
        bool unreachable;
        std::string message;
    } kCases[] = {
        {"message from the service", std::string(R"({"status":false,"msg":")") + kUtf8Wrong + "\"}", false, kGbkWrong},
        {"status 0 with a message", R"({"status":0,"msg":"no","code":"1"})", false, "no"},
        {"no message: maintenance and the reply", "<html>busy</html>", false, "服务器正在维护中!<html>busy</html>"},
        {"empty reply", "", false, "服务器正在维护中!"},
        {"nothing listening", "", true, "服务器正在维护中!"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Script({c.reply});
        // An unreachable service gives the same maintenance text as an empty reply.
        app::AccountApiBase = c.unreachable ? "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/"
                                            : server_.Url("/");
        // Focus starts on the user box, so the check below shows that Login moved it.
        SetFocus(signIn_->Control(signin::UserNameBox));
        DialogWatcher watcher;
        EXPECT_FALSE(RunLogin());
        EXPECT_EQ(watcher.Messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(ButtonUsable());
        EXPECT_TRUE(LastLoginReply.empty());
        // The operator types the password again without reaching for the mouse.
        EXPECT_EQ(GetFocus(), signIn_->Control(signin::PasswordBox));
    }
}

TEST_F(LoginTest, UnattendedWaitsOutSilenceAndRetriesAfterEachMessage) {
    app::AutoStartFlag = true;
    // Hidden, as in an unattended start; the message must bring the window back.
    signIn_->Show(false);
    // Two silent answers, then a refusal with a message (shown, then the same
    // credentials again), then success.
    Script({"", "<html>proxy error</html>", R"({"status":false,"msg":"locked","code":"1001"})", kSuccess});
    DialogWatcher watcher;
    EXPECT_TRUE(RunLogin());
    EXPECT_EQ(watcher.Messages(), std::vector<std::string>{"locked"});
    const auto bodies = Bodies();
    // Two silent replies, one with no message, one refusal and the success: four POSTs.
    ASSERT_EQ(bodies.size(), 4u);
    for (const auto& b : bodies) EXPECT_EQ(b, bodies[0]) << "the same credentials every time";
    EXPECT_TRUE(IsWindowVisible(signIn_->Handle())) << "a message shows the window first";
}

TEST_F(LoginTest, HeldReplyAnswersForAnUnreadableOne) {
    // The second reply cannot be read: it is handled as the first one was,
    // so the same message comes again before the third succeeds.
    app::AutoStartFlag = true;
    // Three scripted replies; the second one fails to parse.
    Script({R"({"status":false,"msg":"again","code":"1"})", "not json", kSuccess});
    DialogWatcher watcher;
    EXPECT_TRUE(RunLogin());
    EXPECT_EQ(watcher.Messages(), (std::vector<std::string>{"again", "again"}));
}

TEST_F(LoginTest, QrBindingDialogShowsTheCodeAndDecidesTheRetry) {
    static const struct {
        const char* name;
        std::deque<QrAnswer> answers;
        std::vector<std::string> replies;  // after the binding reply
        bool result;
        std::vector<std::string> messages;
        std::size_t requests;
        bool keepsQrUrl;  // a later failed reply replaces it, even with nothing
        // 4u << 20 is 4194304 bytes, exactly the limit; one byte more is too much.
        std::size_t pictureSize = 0;  // the picture on the wire; 0: as it is
        bool pictureShown = true;
    } kCases[] = {
        {"bound: at once again, no message", {QrAnswer::Bound}, {kSuccess}, true, {}, 2, true},
        {"closed: the message, no retry", {QrAnswer::NotBound}, {}, false, {"bind first"}, 1, true},
        // Once the asked-for retry has been sent, another failure ends the
        // loop like any interactive failure.
        {"bound, then refused", {QrAnswer::Bound}, {R"({"status":false,"msg":"x","code":"9"})"}, false, {"x"}, 2,
         false},
        // The picture is read up to 4 MiB; a larger reply is not one and the
        // dialog works without it.
        {"picture of 4 MiB", {QrAnswer::Bound}, {kSuccess}, true, {}, 2, true, 4u << 20, true},
        {"picture past 4 MiB", {QrAnswer::Bound}, {kSuccess}, true, {}, 2, true, (4u << 20) + 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set before the script, so the picture is ready before the binding reply names it.
        ServeQrPicture(RedPngOfSize(c.pictureSize));
        std::vector<std::string> script = {QrReply()};
        script.insert(script.end(), c.replies.begin(), c.replies.end());
        Script(script);
        // The server's record spans all cases, so only this case's POSTs are counted.
        const std::size_t before = Bodies().size();
        DialogWatcher watcher(c.answers);
        EXPECT_EQ(RunLogin(), c.result);
        EXPECT_EQ(watcher.Messages(), c.messages);
        EXPECT_EQ(Bodies().size() - before, c.requests);
        ASSERT_FALSE(watcher.QrCentres().empty());
        // Only the first time the dialog showed is checked: red only when the picture was at most
        // 4 MiB.
        EXPECT_EQ(watcher.QrCentres()[0] == RGB(255, 0, 0), c.pictureShown) << "the downloaded picture";
        EXPECT_EQ(QrCodeUrl, c.keepsQrUrl ? server_.Url("/qr.png") : "");
        // The dialog must be gone whatever the operator answered.
        EXPECT_EQ(Form::Find(FormId::QrBindingWindow), nullptr);
        if (!c.result) {
            EXPECT_TRUE(ButtonUsable());
        }
    }
}

// Each guard returns before any request: an empty user name puts focus on the user box, an empty
// password on the password box.
TEST_F(LoginTest, SignInGuardsSendNothing) {
    Script({kSuccess});
    SetBoxes("", "secret");
    app::SignIn();
    EXPECT_EQ(GetFocus(), signIn_->Control(signin::UserNameBox));
    SetBoxes("user", "");
    app::SignIn();
    EXPECT_EQ(GetFocus(), signIn_->Control(signin::PasswordBox));
    SetBoxes("user", "secret");
    // With a sign-in already running, a second one neither sends nor disables the button.
    app::SignInBusy = true;  // a sign-in is already running
    app::SignIn();
    EXPECT_TRUE(Bodies().empty());
    EXPECT_TRUE(IsWindowEnabled(signIn_->Control(signin::SignInButton)));
}

TEST_F(LoginTest, SuccessfulSignInSavesLoadsServerWindowAndClosesSignIn) {
    Script({kSuccess});
    SetBoxes("operator", "网吧密码");
    HWND signInHwnd = signIn_->Handle();
    app::SignIn();
    EXPECT_NE(Form::Find(FormId::ServerWindow), nullptr);
    // The sign-in window closes through the message loop, so messages are pumped until it is gone.
    ASSERT_TRUE(test::PumpUntil([] { return Form::Find(FormId::SignInWindow) == nullptr; }));
    EXPECT_FALSE(IsWindow(signInHwnd));
    signIn_ = nullptr;

    const std::string settings = app::LocalSettingsPath();
    // The password is saved sealed, so it reads back only through UnsealPassword.
    EXPECT_EQ(app::ReadSetting(settings, "user", "user"), "operator");
    EXPECT_EQ(app::UnsealPassword(app::ReadSetting(settings, "user", "pass")), "网吧密码");
}

TEST_F(LoginTest, SavedCredentialsLoadBack) {
    static const struct {
        const char* name;
        // Spaces and missing padding still unseal; a cut-short or non-base64 value gives an empty
        // password while the user name still loads.
        std::string stored;  // [user] pass as found in the file
        std::string password;
    } kCases[] = {
        {"ascii", app::SealPassword("qorvex123"), "qorvex123"},
        {"chinese", app::SealPassword("网吧密码"), "网吧密码"},
        {"spaces inside", "Ts4V ivGH og7l +4At ADfU 7Q==", "网吧密码"},
        {"padding missing", "Ts4VivGHog7l+4AtADfU7Q", "网吧密码"},
        {"damaged", "Ts4VivGHog7l+4At", ""},
        {"not base64 at all", "*****", ""},
    };
    const std::string settings = app::LocalSettingsPath();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        app::WriteSetting(settings, "user", "user", "operator");
        app::WriteSetting(settings, "user", "pass", c.stored);
        SetBoxes("", "");
        app::LoadSavedCredentials();
        EXPECT_EQ(signIn_->Text(signin::UserNameBox), "operator");
        EXPECT_EQ(signIn_->Text(signin::PasswordBox), c.password);
    }
    DeleteFileA(settings.c_str());
    SetBoxes("x", "y");
    // With no settings file, both boxes are emptied rather than left as they were.
    app::LoadSavedCredentials();
    EXPECT_EQ(signIn_->Text(signin::UserNameBox), "");
    EXPECT_EQ(signIn_->Text(signin::PasswordBox), "");
}

TEST_F(LoginTest, BarProfileFromTheLoginReply) {
    static const struct {
        const char* name;
        std::string reply;
        const char* id;  // written to [bar] id; null: nothing written, the message instead
        std::string label;
    } kCases[] = {
        {"number", std::string(R"({"data":{"info":{"id":1024,"name":")") + kGbkBar + "\"}}}", "1024", kGbkBar},
        {"fraction toward zero", R"({"data":{"info":{"id":1024.9,"name":"a"}}})", "1024", "a"},
        {"digits as text", R"({"data":{"info":{"id":"1024"}}})", "1024", ""},
        {"negative", R"({"data":{"info":{"id":-7,"name":"n"}}})", "-7", "n"},
        {"zero", R"({"data":{"info":{"id":0,"name":"z"}}})", nullptr, "..."},
        {"null", R"({"data":{"info":{"id":null,"name":"z"}}})", nullptr, "..."},
        {"absent", R"({"data":{"info":{"name":"z"}}})", nullptr, "..."},
        {"not a number", R"({"data":{"info":{"id":"abc","name":"z"}}})", nullptr, "..."},
    };
    // The bar profile goes into config.ini under the run directory's web root.
    const std::string webRoot = app::RunDirectory() + "\\nginx\\html";
    CreateDirectoryA((app::RunDirectory() + "\\nginx").c_str(), nullptr);
    CreateDirectoryA(webRoot.c_str(), nullptr);
    const std::string config = webRoot + "\\config.ini";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Form* server = Form::Load(FormId::ServerWindow, false);
        ASSERT_NE(server, nullptr);
        // Another section is written first, so the check below shows only [bar] id is touched.
        app::WriteSetting(config, "other", "keep", "yes");
        // Cases that write no id must leave this value in place.
        app::WriteSetting(config, "bar", "id", "previous");
        LastLoginReply = c.reply;
        DialogWatcher watcher;
        LoadBarProfile();
        // A fractional id is cut toward zero, so 1024.9 gives "1024"; zero, null, absent or
        // non-numeric ids write nothing and show the message.
        EXPECT_EQ(app::ReadSetting(config, "bar", "id"), c.id ? c.id : "previous");
        EXPECT_EQ(app::ReadSetting(config, "other", "keep"), "yes");
        EXPECT_EQ(server->Text(app::server::BarNameLabel), c.label);
        EXPECT_EQ(watcher.Messages(), c.id ? std::vector<std::string>{} : std::vector<std::string>{"网吧ID为空"});
        server->Close();
    }
    DeleteFileA(config.c_str());
    // Only removable once the file is deleted, since the directory must be empty.
    RemoveDirectoryA(webRoot.c_str());

    // A first start: the web root is not there yet, the id must not be lost.
    Form* server = Form::Load(FormId::ServerWindow, false);
    ASSERT_NE(server, nullptr);
    LastLoginReply = R"({"data":{"info":{"id":42,"name":"n"}}})";
    LoadBarProfile();
    // The id must reach the file although the web root was removed just before.
    EXPECT_EQ(app::ReadSetting(config, "bar", "id"), "42");
    server->Close();
    DeleteFileA(config.c_str());
    RemoveDirectoryA(webRoot.c_str());
    RemoveDirectoryA((app::RunDirectory() + "\\nginx").c_str());
}

}  // namespace
}  // namespace qorvex::account
