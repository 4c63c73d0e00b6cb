#pragma once

#include <string>

namespace qorvex::test {

// Deletes a folder and everything below it (read-only files too).
void RemoveTree(const std::string& path);

}  // namespace qorvex::test
