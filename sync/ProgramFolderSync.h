#pragma once

namespace qorvex::sync {

// Starts the program folder sync thread (a pass every five minutes).
void StartProgramFolderSync();

}  // namespace qorvex::sync
