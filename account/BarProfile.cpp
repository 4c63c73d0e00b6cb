#include "account/BarProfile.h"

#include <windows.h>

#include <cmath>
#include <limits>
#include <string>

#include "account/JsonReader.h"
#include "account/Login.h"
#include "app/ui/Form.h"
#include "app/ui/MessageBox.h"
#include "app/ui/ProcessState.h"
#include "app/ui/Settings.h"
#include "app/ui/WindowIds.h"
#include "support/win/HttpClient.h"

namespace qorvex::account {
namespace {

// Toward zero, into 32 bits; what does not fit (or is not a number) is no id.
std::int32_t TruncateId(double value) {
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(t);
}

}  // namespace

void LoadBarProfile() {
    const std::int32_t id = TruncateId(ReadSavedReplyPath("data.info.id", LastLoginReply, &win::AnsiFromUtf8).Number());
    if (id == 0) {
        app::ShowMessage("网吧ID为空");
        return;
    }
    const std::string name = ReadSavedReplyPath("data.info.name", LastLoginReply, &win::AnsiFromUtf8).Text();
    if (app::Form* server = app::Form::Find(app::FormId::ServerWindow)) {
        server->SetText(app::server::BarNameLabel, name);
    }
    // On a first start the client package thread may not have made the web
    // root yet; the id would then be lost until the next start.
    const std::string webRoot = app::RunDirectory() + "\\nginx\\html";
    CreateDirectoryA(webRoot.c_str(), nullptr);
    app::WriteSetting(webRoot + "\\config.ini", "bar", "id", std::to_string(id));
}

}  // namespace qorvex::account
