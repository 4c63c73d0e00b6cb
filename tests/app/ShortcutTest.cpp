// Shortcuts written for real and read back through the shell's own object.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <iterator>

#include "app/Shortcuts.h"
#include "support/win/Handles.h"

namespace qorvex::app {
namespace {

constexpr char kName[] = "Qorvex测试";  // not the program's own name: its shortcuts stay untouched

// Properties of a shortcut file as read back. iconIndex stays -1 and showCommand stays 0 when
// nothing is read into them.
struct Link {
    std::string path, arguments, workingDirectory, iconPath, description;
    int iconIndex = -1;
    DWORD showCommand = 0;
};

// Path of the shell special folder for the given CSIDL value. On failure the zero-filled buffer
// gives an empty string.
std::string Folder(int csidl) {
    char path[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE);
    return path;
}

// Returns nullopt when the file is missing, the shell link object cannot be made, or the file does
// not load. Otherwise it reads each string property in turn into one reused buffer.
std::optional<Link> ReadLink(const std::string& lnk) {
    if (GetFileAttributesA(lnk.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    win::ComPtr<IShellLinkA> link;
    win::ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.putVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
        return std::nullopt;
    }
    wchar_t wide[MAX_PATH];
    // IPersistFile::Load takes a wide path, so the ANSI path is converted with the active code
    // page; this also carries the non-ASCII characters of kName.
    MultiByteToWideChar(CP_ACP, 0, lnk.c_str(), -1, wide, MAX_PATH);
    if (FAILED(file->Load(wide, STGM_READ))) return std::nullopt;
    Link out;
    char buffer[MAX_PATH * 2] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment variables, so it compares
    // directly with target_.
    link->GetPath(buffer, sizeof buffer, nullptr, SLGP_RAWPATH);
    out.path = buffer;
    link->GetArguments(buffer, sizeof buffer);
    out.arguments = buffer;
    link->GetWorkingDirectory(buffer, sizeof buffer);
    out.workingDirectory = buffer;
    link->GetIconLocation(buffer, sizeof buffer, &out.iconIndex);
    out.iconPath = buffer;
    link->GetDescription(buffer, sizeof buffer);
    out.description = buffer;
    // The show command does not read back through the object under every
    // shell: take it from the file header, where it is stored.
    std::ifstream in(lnk, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of at least 0x40 bytes holds the four bytes at offset 0x3C; a shorter file leaves
    // showCommand at 0.
    if (bytes.size() >= 0x40) std::memcpy(&out.showCommand, bytes.data() + 0x3C, 4);
    return out;
}

// SetUp starts COM for ReadLink and writes a target file under the temp folder. It also deletes
// any leftover shortcuts named kName, so each test starts with none.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "qorvex-shortcut\\QORVEX";
        CreateDirectoryA((std::string(temp) + "qorvex-shortcut").c_str(), nullptr);
        CreateDirectoryA(folder_.c_str(), nullptr);
        target_ = folder_ + "\\qorvex_server.exe";
        // The target must exist: a missing target gets no shortcuts, as the
        // NothingForAMissingTarget test checks.
        std::ofstream(target_) << "program";
        desktopLink_ = Folder(0x10) + "\\" + kName + ".lnk";
        startupLink_ = Folder(0x18) + "\\" + kName + ".lnk";
        Clean();
    }
    void TearDown() override {
        Clean();
        DeleteFileA(target_.c_str());
        RemoveDirectoryA(folder_.c_str());
        CoUninitialize();
    }
    void Clean() {
        DeleteFileA(desktopLink_.c_str());
        DeleteFileA(startupLink_.c_str());
    }

    std::string folder_, target_, desktopLink_, startupLink_;
};

TEST_F(ShortcutTest, BothShortcutsCarryEveryProperty) {
    CreateDesktopShortcut(kName, target_);
    // One call writes both shortcuts: the desktop one with no arguments, and the startup one with
    // " -z", leading space included.
    for (const auto& [lnk, arguments] : {std::pair{desktopLink_, ""}, std::pair{startupLink_, " -z"}}) {
        SCOPED_TRACE(lnk);
        const std::optional<Link> link = ReadLink(lnk);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->path, target_);
        EXPECT_EQ(link->arguments, arguments);
        // The working directory is the target's folder with its trailing backslash.
        EXPECT_EQ(link->workingDirectory, folder_ + "\\");
        EXPECT_EQ(link->iconPath, target_);
        EXPECT_EQ(link->iconIndex, 0);
        EXPECT_EQ(link->description, kName);
        // 1 is SW_SHOWNORMAL, taken from the file header by ReadLink.
        EXPECT_EQ(link->showCommand, 1u);
    }
}

TEST_F(ShortcutTest, DesktopShortcutIsTheOperatorsStartupShortcutIsOurs) {
    CreateDesktopShortcut(kName, target_);
    // The operator edits the desktop shortcut; someone strips the switch from
    // the Startup one.
    WriteShortcut(desktopLink_, target_, "--edited", SW_SHOWMINNOACTIVE, "mine", 0);
    WriteShortcut(startupLink_, target_, "", SW_SHOWNORMAL, "changed", 0);
    // The second call finds both shortcuts present. It rewrites only the startup one and leaves
    // the edited desktop one as it is.
    CreateDesktopShortcut(kName, target_);
    EXPECT_EQ(ReadLink(desktopLink_)->arguments, "--edited") << "left alone";
    EXPECT_EQ(ReadLink(desktopLink_)->description, "mine");
    EXPECT_EQ(ReadLink(startupLink_)->arguments, " -z") << "rewritten";
    EXPECT_EQ(ReadLink(startupLink_)->description, kName);

    DeleteFileA(desktopLink_.c_str());
    CreateDesktopShortcut(kName, target_);
    EXPECT_EQ(ReadLink(desktopLink_)->arguments, "") << "written again once deleted";
}

TEST_F(ShortcutTest, NothingForAMissingTargetOrOneWithoutFolder) {
    CreateDesktopShortcut(kName, folder_ + "\\absent.exe");
    EXPECT_FALSE(ReadLink(desktopLink_));
    EXPECT_FALSE(ReadLink(startupLink_));

    // The target is a bare file name with no folder part, so WriteShortcut writes no file at all.
    WriteShortcut(startupLink_, "qorvex_server.exe", " -z", SW_SHOWNORMAL, kName, 0);
    EXPECT_FALSE(ReadLink(startupLink_)) << "fewer than two parts";
    // The working directory is everything up to and including the last backslash: "C:\a.exe" gives
    // "C:\".
    EXPECT_EQ(ShortcutWorkingDirectory("C:\\a.exe"), "C:\\");
    EXPECT_EQ(ShortcutWorkingDirectory("D:\\QORVEX\\qorvex_server.exe"), "D:\\QORVEX\\");
}

TEST_F(ShortcutTest, TargetWithoutExtensionGetsTheShellIcon) {
    const std::string bare = folder_ + "\\qorvex";
    std::ofstream(bare) << "x";
    WriteShortcut(startupLink_, bare, " -z", SW_SHOWNORMAL, kName, 0);
    const std::optional<Link> link = ReadLink(startupLink_);
    ASSERT_TRUE(link.has_value());
    // For a target with no extension the icon comes from SHELL32.dll at index 4, not from the
    // target at the index 0 passed in.
    EXPECT_STRCASEEQ(link->iconPath.c_str(), "SHELL32.dll");
    EXPECT_EQ(link->iconIndex, 4);
    DeleteFileA(bare.c_str());
}

}  // namespace
}  // namespace qorvex::app
