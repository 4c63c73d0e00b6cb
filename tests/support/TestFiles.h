#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qorvex::test {

// A Linux path (the build passes them) as Wine reaches it, through drive Z:.
std::string FromLinuxPath(std::string_view linuxPath);

// A whole file written anew, or read. Reads share the file for everything,
// deleting included: tests read files the running program is about to
// replace, often many times a second, and a read must never make its
// rename fail.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
std::optional<std::string> ReadFileBytes(const std::string& path);
// A file's bytes as above, "" when it cannot be read.
std::string FileText(const std::string& path);
// The digest text of a file, read as above.
std::optional<std::string> DigestOfFile(const std::string& path);

// Deletes a folder and everything below it (read-only files too).
void RemoveTree(const std::string& path);

// Calls `visit` for every file below the folder, at any depth, with its path
// relative to the folder ("sub\\name"); folders themselves are not visited.
void ForEachFile(const std::string& folder, const std::function<void(const std::string& relative)>& visit);

// Copies a folder and everything below it, over what is there.
void CopyTree(const std::string& from, const std::string& to);

// The temporary folder's path, ending in a backslash.
std::string TempFolder();

// TempFolder() + name, emptied (made anew) for a test.
std::string EmptyTempFolder(const std::string& name);

}  // namespace qorvex::test
