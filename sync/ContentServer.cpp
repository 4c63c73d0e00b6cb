#include "sync/ContentServer.h"

#include "BuiltInAddresses.h"
#include "app/ui/AppConfig.h"
#include "app/ui/Settings.h"

namespace qorvex::sync {

std::string ContentServerBase() {
    std::string base = app::EnvironmentText("QORVEX_CONTENT_SERVER_BASE");
    if (base.empty()) base = QORVEX_CONTENT_SERVER_BASE_DEFAULT;
    // Every address is built as base + "/...": a slash of its own would
    // double it, which some servers answer with a different file.
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string ChartScriptUrl() {
    std::string url = app::EnvironmentText("QORVEX_CHART_SCRIPT_URL");
    return url.empty() ? std::string(QORVEX_CHART_SCRIPT_URL_DEFAULT) : url;
}

PinnedKeys ContentPublicKeys() {
    std::string keys = app::EnvironmentText("QORVEX_CONTENT_PUBLIC_KEYS");
    if (keys.empty()) keys = QORVEX_CONTENT_PUBLIC_KEYS_DEFAULT;
    return ParsePinnedKeys(keys);
}

TransferSetup ProgramTransferSetup() {
    static const std::shared_ptr<BandwidthCap> shared = std::make_shared<BandwidthCap>();
    TransferSetup transfers;
    transfers.cap = shared;
    transfers.settingsPath = app::LocalSettingsPath();
    return transfers;
}

}  // namespace qorvex::sync
