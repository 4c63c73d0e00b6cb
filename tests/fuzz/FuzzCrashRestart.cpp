// The record of restarts after a crash, over arbitrary bytes: no crash, never
// more restarts than the limit, and the record it writes reads back to the
// same count plus the restart it records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/LogFolderRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorvex::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kNow = 1'800'000'000;
    const CrashRestartPlan plan = PlanCrashRestart(text, kNow);
    if (plan.restart != (plan.recentRestarts < kCrashRestartLimit)) std::abort();
    const CrashRestartPlan again = PlanCrashRestart(plan.record, kNow);
    if (again.recentRestarts != plan.recentRestarts + (plan.restart ? 1 : 0)) std::abort();
    if (again.recentRestarts > kCrashRestartLimit || again.record.size() > 200) std::abort();
    IsPrunableLogFile(text);
    return 0;
}
