#include "sync/ProgramFolderSync.h"

namespace qorvex::sync {

// The program folder sync lands with the content synchronisation change.
void StartProgramFolderSync() {}

}  // namespace qorvex::sync
