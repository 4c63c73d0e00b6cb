#pragma once

#include <string>

namespace qorvex::test {

// Deletes a folder and everything below it (read-only files too).
void RemoveTree(const std::string& path);

// The temporary folder's path, ending in a backslash.
std::string TempFolder();

// TempFolder() + name, emptied (made anew) for a test.
std::string EmptyTempFolder(const std::string& name);

}  // namespace qorvex::test
