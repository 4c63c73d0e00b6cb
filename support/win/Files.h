#pragma once

#include <string>

namespace qorvex::win {

// What stands at a path (GBK): a file and not a folder; a folder; or
// anything at all.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace qorvex::win
