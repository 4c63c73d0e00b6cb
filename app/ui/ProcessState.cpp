#include "app/ui/ProcessState.h"

#include <windows.h>

#include "support/WindowsNames.h"

namespace qorvex::app {
namespace {

std::string gRunDirectory;
std::string gExecutableName;

}  // namespace

void InitRunDirectory() {
    // Long paths are rare on café PCs, but a truncated path would send every
    // later file operation somewhere else: grow the buffer until it fits.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // A GBK character of the file name may end in the byte of a backslash;
    // only a separator splits.
    const std::size_t slash = LastPathSeparator(path);
    gRunDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    gExecutableName = slash == std::string::npos ? path : path.substr(slash + 1);
}

const std::string& RunDirectory() { return gRunDirectory; }
const std::string& ExecutableName() { return gExecutableName; }
std::string ExecutablePath() { return gRunDirectory + "\\" + gExecutableName; }

}  // namespace qorvex::app
