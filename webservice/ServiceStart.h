#pragma once

#include <functional>

#include "webservice/WebServerWatchdog.h"

namespace qorvex::webservice {

// What the service start sets going besides the web server, handed in by
// the program.
struct ServiceStartSetup {
    WatchdogSetup watchdog;
    std::function<void()> startPackageUpdate;  // the client package update's thread
    // The café's name and id from the last login reply; may wait on a
    // message box.
    std::function<void()> loadBarProfile;
};

// Turns a signed-in program into a running café server; the created event
// of ServerWindow.
void ServiceStartSequence(const ServiceStartSetup& setup);

}  // namespace qorvex::webservice
