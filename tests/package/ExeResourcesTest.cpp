// The resources of the built qorvex_server.exe: version, manifest and icon,
// read back from the file, and the manifest's effect on a running copy.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ProgramDriver.h"
#include "support/win/CodePages.h"
#include "support/win/Handles.h"

namespace qorvex::test {
namespace {

using namespace std::chrono_literals;


// The whole version resource of a file, empty when it has none.
std::vector<char> VersionBlock(const std::string& path) {
    DWORD ignored = 0;
    // The size query comes first so the buffer can be sized. A size of 0 (no version resource, or
    // an unreadable file) and a failed read both leave the block empty, so callers only need to
    // test empty().
    const DWORD size = GetFileVersionInfoSizeW(win::WideFromAnsi(path).c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(win::WideFromAnsi(path).c_str(), 0, size, block.data())) block.clear();
    return block;
}

// Looks the name up in the string table keyed by language 0804 and code page 04b0, the pair the
// Translation entry is checked for. A missing value comes back as "<missing>", so a failed
// EXPECT_EQ names the field instead of crashing.
std::wstring VersionString(std::vector<char>& block, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || !value) return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
}

// The root path "\\" yields the fixed-size part. The length check rejects a block too short to
// hold VS_FIXEDFILEINFO. The returned pointer points into block and is valid only while block
// lives unchanged.
const VS_FIXEDFILEINFO* FixedInfo(std::vector<char>& block) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
}

using win::Module;

// Maps the file only for its resources, so none of its code runs. Callers test the wrapped handle
// for failure and report GetLastError.
Module LoadAsData(const std::string& path) {
    return Module(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Each of the find, load and lock steps can fail, and each failure gives an empty string. The
// bytes are copied out with the size SizeofResource reports, since a resource carries no
// terminator.
std::string ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// The caller's vector arrives through EnumResourceNamesA's LONG_PTR parameter. Returning TRUE
// keeps the enumeration going over every name.
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
    return TRUE;
}

// Resource ids of one type, in the order the file lists them (ids only;
// a named resource shows as a large value).
std::vector<ULONG_PTR> ResourceIds(HMODULE module, LPCSTR type) {
    std::vector<ULONG_PTR> names;
    // The result is not checked, so a type with no resources simply gives an empty vector.
    EnumResourceNamesA(module, type, &CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

TEST(ExeResources, VersionResourceCarriesTheProjectVersionAndNames) {
    std::vector<char> block = VersionBlock(ServerExePath());
    ASSERT_FALSE(block.empty()) << "no version resource in " << ServerExePath();

    const VS_FIXEDFILEINFO* fixed = FixedInfo(block);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The MS word packs major and minor, the LS word patch and 0. For version 2.5.3 that is
    // MAKELONG(5, 2) = 0x00020005 and MAKELONG(0, 3) = 0x00030000, because MAKELONG puts its first
    // argument in the low half.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(QORVEX_EXPECTED_MINOR, QORVEX_EXPECTED_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, QORVEX_EXPECTED_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

    // One translation: Simplified Chinese, Unicode.
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes is one pair of WORDs, so exactly one translation may be listed.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0804);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);

    // The string fields are compared, as wide text, against the same expected version the numeric
    // fields were checked against.
    const std::wstring version = win::WideFromAnsi(QORVEX_EXPECTED_VERSION);
    EXPECT_EQ(VersionString(block, L"ProductName"), L"Qorvex网吧服务器");
    EXPECT_EQ(VersionString(block, L"FileDescription"), L"Qorvex网吧服务端");
    EXPECT_EQ(VersionString(block, L"CompanyName"), L"Qorvex");
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"qorvex_server.exe");
    EXPECT_EQ(VersionString(block, L"FileVersion"), version);
    EXPECT_EQ(VersionString(block, L"ProductVersion"), version);
}

TEST(ExeResources, ManifestIsEmbeddedOnceAsTheProgramsManifest) {
    Module exe = LoadAsData(ServerExePath());
    ASSERT_TRUE(exe) << GetLastError();
    const std::vector<ULONG_PTR> manifests = ResourceIds(exe.get(), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0], 1u);  // CREATEPROCESS_MANIFEST_RESOURCE_ID

    // The manifest is searched as raw text. Each check therefore depends on the exact spelling,
    // quoting and spacing of its attributes, and an equivalent but reformatted manifest would
    // fail.
    const std::string manifest = ResourceBytes(exe.get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find(">system</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
              std::string::npos);
    // Windows 10 and 11.
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

// The embedded manifest read the way the loader reads it: an activation
// context made from the executable's resource 1, and its settings queried.
TEST(ExeResources, ManifestActivationContextDeclaresSystemDpiAwareness) {
    const std::string exe = ServerExePath();
    // The request names the executable and resource 1, the way the loader builds a process's
    // context. Failure is INVALID_HANDLE_VALUE, not null.
    ACTCTXA request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe.c_str();
    request.lpResourceName = MAKEINTRESOURCEA(1);
    HANDLE context = CreateActCtxA(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();

    auto setting = [&](const wchar_t* ns, const wchar_t* name) {
        wchar_t value[64] = {};
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, context, ns, name, value, std::size(value), &written)) return std::wstring(L"<none>");
        return std::wstring(value);
    };
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"true");
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"), L"system");

    // Common controls 6 resolve inside that context.
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(context, &cookie));
    // comctl32 is loaded while the context is active, so side-by-side redirection applies to it.
    // Deactivating and releasing before the load is asserted means a failed load still gives the
    // context back.
    Module comctl(LoadLibraryA("comctl32.dll"));
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(context);
    ASSERT_TRUE(comctl);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(comctl.get(), path, MAX_PATH);
    // Lower-cased because the case of the side-by-side folder name is not fixed. The match stops
    // at "6.", so any 6.x build passes.
    CharLowerA(path);
    EXPECT_NE(std::string(path).find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos)
        << path;
}

TEST(ExeResources, ProgramIconIsTheFirstIconGroup) {
    Module exe = LoadAsData(ServerExePath());
    ASSERT_TRUE(exe) << GetLastError();
    // The shell (and the shortcuts' icon location ",0") takes the first group.
    const std::vector<ULONG_PTR> groups = ResourceIds(exe.get(), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups[0], 1u);  // IDI_APP
    // Index -1 with no output arrays makes ExtractIconExA return the number of icon groups, which
    // must equal the enumerated count.
    EXPECT_EQ(ExtractIconExA(ServerExePath().c_str(), -1, nullptr, nullptr, 0), groups.size());
    HICON large = nullptr;
    // Index 0 asks for the first group. Exactly one large icon must come back, and the test
    // destroys it because it owns it.
    ASSERT_EQ(ExtractIconExA(ServerExePath().c_str(), 0, &large, nullptr, 1), 1u);
    ASSERT_NE(large, nullptr);
    DestroyIcon(large);
}

// A copy of the program started from a folder of its own, with a temporary
// folder of its own (so its one-instance lock is this test's), and with no
// installed copy recorded: it stays on its sign-in window with the install
// panel, where it can be looked at.
class RunningProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The sandbox is removed first so that a folder left by an aborted run cannot make
        // CreateDirectoryA fail. The program runs from the sandbox copy, not the build folder.
        sandbox_ = TempFolder() + "qorvex-package-resources";
        RemoveTree(sandbox_);
        ASSERT_TRUE(CreateDirectoryA(sandbox_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((sandbox_ + "\\tmp").c_str(), nullptr));
        exe_ = sandbox_ + "\\qorvex_server.exe";
        ASSERT_TRUE(CopyFileA(ServerExePath().c_str(), exe_.c_str(), FALSE));

        installRecord_ = WindowsDirectory() + "\\qorvex.ini";
        // Any existing install record is saved and then deleted, so the program finds none.
        // TearDown writes the saved bytes back, or deletes whatever record the run left.
        savedRecord_ = ReadFileBytes(installRecord_);
        DeleteFileA(installRecord_.c_str());
        savedWindow_ = SharedWindowSetting();
    }

    void TearDown() override {
        program_.Kill();
        if (savedRecord_) {
            WriteFileBytes(installRecord_, *savedRecord_);
        } else {
            DeleteFileA(installRecord_.c_str());
        }
        // An empty saved value passes null, which removes the hWnd key instead of writing it as
        // empty.
        WritePrivateProfileStringA("windows", "hWnd", savedWindow_.empty() ? nullptr : savedWindow_.c_str(),
                                   "Config.ini");
        RemoveTree(sandbox_);
    }

    void Start() {
        // The child's environment: this one with TEMP and TMP replaced.
        std::string environment;
        const std::string tmp = sandbox_ + "\\tmp";
        environment += "TEMP=" + tmp + '\0';
        environment += "TMP=" + tmp + '\0';
        LPCH block = GetEnvironmentStringsA();
        for (const char* entry = block; *entry; entry += lstrlenA(entry) + 1) {
            const std::string line = entry;
            if (_strnicmp(entry, "TEMP=", 5) == 0 || _strnicmp(entry, "TMP=", 4) == 0) continue;
            environment += line + '\0';
        }
        FreeEnvironmentStringsA(block);
        environment += '\0';

        program_ = Program(exe_, "", sandbox_, environment);
        ASSERT_TRUE(program_.Started()) << GetLastError();
    }

    // Full paths of the modules loaded in the program.
    std::vector<std::string> Modules() const {
        std::vector<std::string> paths;
        // A snapshot that cannot be taken, for example after the process has ended, gives an empty
        // list, which the caller's assertion then reports.
        const win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, program_.Pid()));
        if (!snapshot) return paths;
        MODULEENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL ok = Module32First(snapshot.get(), &entry); ok; ok = Module32Next(snapshot.get(), &entry)) {
            paths.push_back(entry.szExePath);
        }
        return paths;
    }

    static std::string SharedWindowSetting() {
        char value[64] = {};
        // Config.ini is named without a folder, so the Windows directory's copy is read. The
        // result is empty when the key is absent, and TearDown turns that back into removal.
        GetPrivateProfileStringA("windows", "hWnd", "", value, sizeof value, "Config.ini");
        return value;
    }

    std::string sandbox_;
    std::string exe_;
    std::string installRecord_;
    std::optional<std::string> savedRecord_;
    std::string savedWindow_;
    Program program_;
};

TEST_F(RunningProgram, StartsWithCommonControls6) {
    Start();
    // Waiting for the sign-in window means start-up has gone far enough for its window modules,
    // comctl32 among them, to be loaded.
    HWND signIn = WaitForWindow(kSignInCaption, program_.Pid(), 60s);
    ASSERT_NE(signIn, nullptr) << "the sign-in window did not appear";

    // The manifest's dependency: comctl32 comes from the side-by-side common
    // controls 6 assembly; without it, from the system folder (version 5).
    std::string comctl;
    for (const std::string& path : Modules()) {
        // Matches on the file name alone, case-insensitively. If several modules match, the last
        // one listed wins.
        const size_t slash = path.find_last_of('\\');
        if (lstrcmpiA(path.c_str() + (slash == std::string::npos ? 0 : slash + 1), "comctl32.dll") == 0) {
            comctl = path;
        }
    }
    ASSERT_FALSE(comctl.empty()) << "comctl32.dll not loaded";
    // Lower-cased in place so the folder checks below do not depend on the case the module list
    // reports.
    CharLowerA(comctl.data());
    EXPECT_NE(comctl.find("\\winsxs\\"), std::string::npos) << comctl;
    EXPECT_NE(comctl.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << comctl;
}

}  // namespace
}  // namespace qorvex::test
