/*
 * File helpers for tests under Wine: whole-file reads and writes, digests, recursive delete, walk
 * and copy of folder trees, and temporary folders. Reads open the file with every share mode, so a
 * running program can replace it meanwhile. ForEachFile and CopyTree go through one walker that
 * visits a folder before its contents, an order CopyTree depends on.
 */
#include "TestFiles.h"

#include <windows.h>

#include <fstream>

#include "support/Bytes.h"
#include "support/Digest.h"
#include "support/win/Handles.h"

namespace qorvex::test {

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
    // Truncates any old content; the result is the stream's state after the write, so a path that
    // cannot be opened gives false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        // Reads 64 KiB at a time; a read of 0 bytes marks the end, and a failed read discards what
        // was read so far.
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

// A missing file and an empty one both give "" here.
std::string FileText(const std::string& path) { return ReadFileBytes(path).value_or(""); }

std::optional<std::string> DigestOfFile(const std::string& path) {
    const std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) return std::nullopt;
    return support::DigestText(AsBytes(*bytes));
}

void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA data;
    {
        // The find handle lives in this block, so it is closed before RemoveDirectoryA runs on the
        // folder; failures are ignored, so a missing path does nothing.
        win::FindHandle find(FindFirstFileA((path + "\\*").c_str(), &data));
        if (find) {
            do {
                const std::string name = data.cFileName;
                if (name == "." || name == "..") continue;
                const std::string child = path + "\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(child);
                } else {
                    // A read-only file cannot be deleted until that attribute is cleared.
                    SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileA(child.c_str());
                }
            } while (FindNextFileA(find.get(), &data));
        }
    }
    RemoveDirectoryA(path.c_str());
}

namespace {

// Everything below `folder`, a folder before what it holds.
void VisitBelow(const std::string& folder, const std::string& prefix,
                const std::function<void(const std::string& relative, bool isFolder)>& visit) {
    WIN32_FIND_DATAA data;
    win::FindHandle find(FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find) return;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        visit(prefix + name, isFolder);
        // prefix grows by one folder name per level, which gives relatives such as "sub\name".
        if (isFolder) VisitBelow(folder + "\\" + name, prefix + name + "\\", visit);
    } while (FindNextFileA(find.get(), &data));
}

}  // namespace

void ForEachFile(const std::string& folder, const std::function<void(const std::string& relative)>& visit) {
    VisitBelow(folder, "", [&](const std::string& relative, bool isFolder) {
        if (!isFolder) visit(relative);
    });
}

void CopyTree(const std::string& from, const std::string& to) {
    CreateDirectoryA(to.c_str(), nullptr);
    // Because a folder is visited before its contents, each target folder exists before its files
    // are copied; FALSE lets CopyFileA overwrite.
    VisitBelow(from, "", [&](const std::string& relative, bool isFolder) {
        const std::string target = to + "\\" + relative;
        if (isFolder) {
            CreateDirectoryA(target.c_str(), nullptr);
        } else {
            CopyFileA((from + "\\" + relative).c_str(), target.c_str(), FALSE);
        }
    });
}

// "/home/t/a.exe" becomes "Z:\home\t\a.exe".
std::string FromLinuxPath(std::string_view linuxPath) {
    std::string path = "Z:";
    path += linuxPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string TempFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

std::string EmptyTempFolder(const std::string& name) {
    // TempFolder ends in a backslash, so the name joins directly; the folder is wiped first, so no
    // files from an earlier run remain.
    const std::string folder = TempFolder() + name;
    RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

}  // namespace qorvex::test
