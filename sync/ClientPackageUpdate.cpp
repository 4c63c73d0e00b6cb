#include "sync/ClientPackageUpdate.h"

namespace qorvex::sync {

// The client package update lands with the content synchronisation change.
void StartClientPackageUpdate() {}

}  // namespace qorvex::sync
