// The command line comes from whoever starts the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/StartupRules.h"

// Treats arbitrary bytes as a command line. It aborts if trimming makes any argument longer, or if
// the split arguments together hold more bytes than the line; for example, a 10-byte line that
// yields 11 bytes of arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const std::string& arg : qorvex::app::SplitCommandLine(line)) {
        total += arg.size();
        const std::string trimmed = qorvex::app::TrimLaunchArgument(arg);
        if (trimmed.size() > arg.size()) std::abort();
    }
    if (total > size) std::abort();
    return 0;
}
