/*
 * Runs minisign through sh under Wine, inside a folder that belongs to one instance. Run writes a
 * numbered script that discards the command's output and writes the exit code to a .part file,
 * then renames it into place. It starts sh and polls for that file for up to a minute. PublicKey
 * makes a key pair on first use and returns the key line. Sign writes the bytes into a fresh
 * subfolder and signs them there. The runs_ counter gives every script, status file and sign
 * folder its own number.
 */
#include "MinisignTool.h"

#include <windows.h>

#include <chrono>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "support/win/Handles.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;

// The script's own words, quoted for the shell: paths and comments from
// the tests hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Strips the newline that echo or a key file leaves, so "0\n" compares equal to "0".
std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

MinisignTool::MinisignTool() {
    // The process id and this counter together keep folders apart across instances and concurrent
    // test processes.
    static int made = 0;
    folder_ = std::string(QORVEX_TEST_WORK_DIR) + "/minisign-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++made);
    // Clears anything left from an earlier process that had the same id.
    RemoveTree(Windows(folder_));
    // Every missing level: the work folder may not exist yet.
    const std::string windows = Windows(folder_);
    // Searching from index 3 skips a drive prefix such as Z:\, so each deeper level is created in
    // turn; levels that already exist just fail and are ignored.
    for (std::size_t at = windows.find('\\', 3); at != std::string::npos; at = windows.find('\\', at + 1)) {
        CreateDirectoryA(windows.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(windows.c_str(), nullptr);
}

MinisignTool::~MinisignTool() { RemoveTree(Windows(folder_)); }

std::string MinisignTool::Windows(const std::string& linuxPath) const { return FromLinuxPath(linuxPath); }

bool MinisignTool::Run(const std::string& script) {
    // A fresh number per run, so a status file left by an earlier run is never read as this one's.
    const std::string n = std::to_string(++runs_);
    const std::string scriptPath = folder_ + "/run-" + n + ".sh";
    const std::string status = folder_ + "/status-" + n;
    // The rename makes the status file appear only once it is complete, so the poll never reads a
    // half-written code.
    if (!WriteFileBytes(Windows(scriptPath), "(" + script + ") >/dev/null 2>&1\necho $? >" + Quoted(status + ".part") +
                                                 " && mv " + Quoted(status + ".part") + " " + Quoted(status) + "\n")) {
        return false;
    }
    std::string commandLine = "sh " + scriptPath;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA("Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    // The handles are only closed, never waited on; completion is detected through the status
    // file.
    win::UniqueHandle process(info.hProcess), thread(info.hThread);
    std::string result;
    // If a minute passes with the file still empty, result stays empty and Run returns false.
    WaitFor([&] { return !(result = FileText(Windows(status))).empty(); }, 60s);
    return TrimmedLine(result) == "0";
}

std::string MinisignTool::PublicKey(const std::string& name) {
    const std::string pub = folder_ + "/" + name + ".pub";
    std::string text = FileText(Windows(pub));
    // An existing .pub is reused; otherwise -G -W makes a key without a password and -f overwrites
    // any stale key files.
    if (text.empty()) {
        if (!Run("/usr/bin/minisign -G -W -f -p " + Quoted(pub) + " -s " + Quoted(folder_ + "/" + name + ".key"))) {
            return {};
        }
        text = FileText(Windows(pub));
    }
    const std::size_t line = text.find('\n');
    // The first line of the .pub file is its comment; without a second line there is no key to
    // return.
    if (line == std::string::npos) return {};
    return TrimmedLine(text.substr(line + 1, text.find('\n', line + 1) - line - 1));
}

std::string MinisignTool::Sign(std::string_view bytes, const std::string& fileName, const std::string& name,
                               const std::string& trustedComment) {
    if (PublicKey(name).empty()) return {};
    // Uses the number the next Run will take, which keeps each Sign call's folder distinct.
    const std::string work = folder_ + "/sign-" + std::to_string(runs_ + 1);
    CreateDirectoryA(Windows(work).c_str(), nullptr);
    const std::string file = work + "/" + fileName;
    if (!WriteFileBytes(Windows(file), bytes)) return {};
    std::string command = "/usr/bin/minisign -S -s " + Quoted(folder_ + "/" + name + ".key") + " -m " + Quoted(file);
    // printf turns the \t of a comment into the tab minisign's own has.
    if (!trustedComment.empty()) command += " -t \"$(printf " + Quoted(trustedComment) + ")\"";
    if (!Run(command)) return {};
    // minisign writes the signature beside the signed file, with .minisig appended to its name.
    return FileText(Windows(file + ".minisig"));
}

}  // namespace qorvex::test
