#pragma once

namespace qorvex::sync {

// Starts the client package update thread (a cycle every five minutes).
void StartClientPackageUpdate();

}  // namespace qorvex::sync
