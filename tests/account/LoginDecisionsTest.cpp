// The login's decisions with prompts of the test's own, against a scripted
// account service: what it sends, what it tells, when it asks for the QR
// binding, when it waits and tries again. No window is involved; the
// windows' side is LoginTest's. This executable links the account feature
// without the program.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "account/Login.h"
#include "app/ui/ProcessState.h"
#include "support/Digest.h"

namespace qorvex::account {
namespace {

using namespace std::chrono_literals;

// The reply that ends every successful case; after a successful Login, LastLoginReply must equal
// it byte for byte, and it is plain ASCII, so converting it from UTF-8 changes nothing.
constexpr char kSuccess[] = R"({"status":true,"data":{"info":{"id":7}}})";
constexpr char kRefused[] = R"({"status":false,"code":"1","msg":"wrong"})";
// The not-bound reply: its code together with a qrcode value is what makes Login call
// askForQrBinding instead of telling the message straight away.
constexpr char kUnbound[] = R"({"status":false,"code":"4039041001","msg":"bind first","data":{"qrcode":"q"}})";

// One scripted run: the replies the service gives, whether the run is unattended, the operator's
// QR answers, and what must be seen afterwards (result, POST count, messages told, QR prompts).
struct Case {
    const char* name;
    std::vector<std::string> replies;  // in turn; the last one repeats
    bool unattended;
    std::vector<bool> qrAnswers;       // the operator's answers to the QR dialog, in turn
    bool result;
    // The number of POSTs the server saw, retries included; for example two replies consumed in
    // turn give 2.
    std::size_t requests;
    std::vector<std::string> told;
    std::size_t qrAsked;
};

// For example, "unattended: silence waited out" gets two empty replies and then success, so it
// expects 3 requests, nothing told and a true result.
const Case kCases[] = {
    {"accepted at once", {kSuccess}, false, {}, true, 1, {}, 0},
    {"refused: the service's message, once", {kRefused}, false, {}, false, 1, {"wrong"}, 0},
    {"no message: maintenance and the reply", {"<html>busy</html>"}, false, {}, false, 1,
     {"服务器正在维护中!<html>busy</html>"}, 0},
    {"not bound, operator binds, then accepted", {kUnbound, kSuccess}, false, {true}, true, 2, {}, 1},
    {"not bound, operator closes the dialog", {kUnbound}, false, {false}, false, 1, {"bind first"}, 1},
    {"bound, then refused", {kUnbound, kRefused}, false, {true}, false, 2, {"wrong"}, 1},
    {"unattended: silence waited out, then accepted", {"", "", kSuccess}, true, {}, true, 3, {}, 0},
    {"unattended: a refusal told, then accepted", {kRefused, kSuccess}, true, {}, true, 2, {"wrong"}, 0},
};

// Makes gtest print a row by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LoginDecisionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoginDecisionsTest, SendsTellsAsksAndRetriesAsTheRepliesSay) {
    const Case& c = GetParam();
    std::mutex mutex;
    // A copy per run: the handler pops only while more than one reply is left, so the last one
    // answers every later request.
    std::deque<std::string> replies(c.replies.begin(), c.replies.end());
    testing::LoopbackServer server;
    server.Post("/api/login", [&](const auto&, auto& res) {
        // The handler runs on the server's thread while Login waits on this one.
        std::lock_guard lock(mutex);
        const std::string reply = replies.front();
        if (replies.size() > 1) replies.pop_front();
        res.set_content(reply, "application/json; charset=utf-8");
    });
    server.Start();
    // Process-wide state that Login reads; AutoStartFlag is put back to false at the end of the
    // run so later rows and suites start interactive.
    app::AccountApiBase = server.Url("/");
    app::AutoStartFlag = c.unattended;

    std::vector<std::string> told;
    std::deque<bool> qrAnswers(c.qrAnswers.begin(), c.qrAnswers.end());
    std::size_t qrAsked = 0;
    LoginPrompts prompts;
    // The user name goes on the wire as typed, with its space and ampersand; the password goes
    // only as the digest of "secret".
    prompts.readCredentials = [] { return Credentials{"a b&c", "secret"}; };
    prompts.askForQrBinding = [&] {
        ++qrAsked;
        // Once the scripted answers run out, every further prompt counts as the operator closing
        // the dialog.
        const bool retry = !qrAnswers.empty() && qrAnswers.front();
        if (!qrAnswers.empty()) qrAnswers.pop_front();
        return retry;
    };
    prompts.tellFailure = [&](std::string_view message) { told.emplace_back(message); };
    // Keeps the waits between unattended retries short.
    prompts.retryPause = 10ms;

    EXPECT_EQ(Login(prompts), c.result);
    const std::vector<testing::SeenRequest> seen = server.Seen();
    EXPECT_EQ(seen.size(), c.requests);
    for (const testing::SeenRequest& request : seen) {
        EXPECT_EQ(request.body, "username=a b&c&password=" + support::DigestText(AsBytes("secret")));
    }
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(qrAsked, c.qrAsked);
    EXPECT_EQ(LastLoginReply, c.result ? kSuccess : "");
    app::AutoStartFlag = false;
    // Cleared here so the next row's check of LastLoginReply sees only its own run.
    LastLoginReply.clear();
}

INSTANTIATE_TEST_SUITE_P(Replies, LoginDecisionsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             // gtest test names may hold only letters, digits and underscores, so
                             // only the letters are kept; "refused: the service's message, once"
                             // becomes "refusedtheservicesmessageonce".
                             std::string name;
                             for (const char* p = row.param.name; *p; ++p) {
                                 if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) name += *p;
                             }
                             return name;
                         });

}  // namespace
}  // namespace qorvex::account
