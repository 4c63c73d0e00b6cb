#pragma once

namespace qorvex::webservice {

// Turns a signed-in program into a running café server; the created event
// of ServerWindow.
void ServiceStartSequence();

}  // namespace qorvex::webservice
