#include "webservice/webserver/FileServer.h"

#include <windows.h>

#include <optional>

#include "sync/TransferRules.h"
#include "webservice/webserver/RequestRules.h"
#include "webservice/webserver/WebRootRules.h"

namespace qorvex::webserver {
namespace {

// Files up to this size go out with the head in one write; larger ones (the
// client program, say) are sent from the open file in chunks.
constexpr std::uint64_t kReadWholeLimit = 64 * 1024;
// Where a name leads is looked up once and then trusted for a while, for as
// long as the name still opens the same file: the lookup asks the system's
// mount manager, which costs more than the rest of a request together.
constexpr auto kVerifiedLifetime = std::chrono::seconds(60);
constexpr std::size_t kVerifiedCount = 4096;
constexpr std::size_t kVerifiedBytes = 1024 * 1024;
// Small files are kept in memory for a while after they were read, up to
// this much in all, and served from there while the name still shows the
// same file (creation time, last write time and size unchanged): a file
// the content update replaces is a new file. Every request looks.
constexpr auto kKnownLifetime = std::chrono::seconds(60);
constexpr std::size_t kKnownCount = 1024;
constexpr std::size_t kKnownBytes = 4 * 1024 * 1024;
// What an entry costs besides its key and its bytes: the map's node and
// bucket, the heap's headers, and for a kept file its shared string.
constexpr std::size_t kVerifiedEntryCost = 128;
constexpr std::size_t kKnownEntryCost = 256;

std::optional<std::wstring> WideFrom(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}

std::string Utf8From(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The request path as a name: UTF-8 as browsers send it, or else GBK, the
// code page of the café's machines. The path is checked in this decoded
// form, so that no byte sequence reaches the file system as something the
// check did not see (a GBK trail byte equal to '\', say).
std::optional<std::wstring> NameFromRequestPath(const std::string& path) {
    if (auto wide = WideFrom(CP_UTF8, path)) return wide;
    return WideFrom(936, path);
}

struct OpenedFile {
    win::UniqueHandle handle;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970, UTC
    FileIdentity identity;
    DWORD error = ERROR_SUCCESS;
};

std::int64_t UnixSeconds(std::int64_t ticks) {
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    return ticks / static_cast<std::int64_t>(kTicksPerSecond) - kSecondsFrom1601To1970;
}

OpenedFile Open(const std::wstring& path) {
    OpenedFile file;
    // Shared for writing and deleting: the content update replaces files
    // in the web root while they are being served.
    file.handle.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
    if (!file.handle) {
        file.error = GetLastError();
        return file;
    }
    // Not GetFileInformationByHandle: its volume serial number costs a
    // question to the mount manager on every request.
    FILE_BASIC_INFO basic = {};
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(file.handle.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file.handle.get(), FileStandardInfo, &standard, sizeof standard)) {
        file.error = GetLastError();
        file.handle.reset();
        return file;
    }
    file.folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    file.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    file.modified = UnixSeconds(basic.LastWriteTime.QuadPart);
    file.identity = {basic.CreationTime.QuadPart, basic.LastWriteTime.QuadPart, file.size};
    return file;
}

int StatusForOpenError(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return 403;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return 404;
    default:
        return 500;
    }
}

bool ReadAt(HANDLE file, std::uint64_t offset, char* data, DWORD length, DWORD& read) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    read = 0;
    return ReadFile(file, data, length, &read, &at) != FALSE;
}

std::wstring FinalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

// The key of a path in the server's caches. Windows names ignore case, so
// "/A.html" and "/a.HTML" are one file; keyed as spelled, every spelling
// of a name would be an entry of its own. Upper case as the invariant
// locale has it is close to the file system's own table; a name it folds
// differently merely gets an entry more, within the caches' bounds.
std::wstring CacheKey(const std::wstring& path) {
    if (path.empty()) return path;
    std::wstring key(path.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                                key.data(), static_cast<int>(key.size()), nullptr, nullptr, 0);
    if (n <= 0) return path;
    key.resize(static_cast<std::size_t>(n));
    return key;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void AddField(std::string& fields, std::string_view name, std::string_view value) {
    fields.append(name);
    fields.append(": ");
    fields.append(value);
    fields.append("\r\n");
}

}  // namespace

FileReply ErrorReply(int status, bool head) {
    FileReply reply;
    reply.status = status;
    reply.body = ErrorPage(status);
    reply.length = reply.body.size();
    reply.sendsBody = !head;
    AddField(reply.fields, "Content-Type", "text/html");
    return reply;
}

std::wstring FileServer::RootFinalPath() const {
    std::lock_guard lock(rootMutex_);
    if (rootFinal_.empty()) {
        const win::UniqueHandle root(CreateFileW(root_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (root) rootFinal_ = FinalPathOf(root.get());
    }
    return rootFinal_;
}

FileServer::FinalPlace FileServer::PlaceOf(const std::wstring& path, HANDLE file,
                                           const FileIdentity& identity) const {
    const std::wstring key = CacheKey(path);
    {
        std::lock_guard lock(verifiedMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - verifiedSince_ > kVerifiedLifetime) {
            verified_.clear();
            verifiedBytes_ = 0;
            verifiedSince_ = now;
        }
        const auto known = verified_.find(key);
        if (known != verified_.end() && known->second == identity) return FinalPlace::Servable;
    }
    const std::wstring root = RootFinalPath();
    const std::wstring finalPath = FinalPathOf(file);
    if (root.empty() || finalPath.empty()) return FinalPlace::OutsideRoot;
    const bool below = EqualsIgnoringCase(finalPath, root) ||
                       (finalPath.size() > root.size() && finalPath[root.size()] == L'\\' &&
                        EqualsIgnoringCase(std::wstring_view(finalPath).substr(0, root.size()), root));
    if (!below) return FinalPlace::OutsideRoot;
    // The name on disk, whatever name was asked for: the request path was
    // checked as spelled, and a short name ("0123AB~1.QOR") spells an
    // unfinished file differently.
    if (sync::IsStagingName(Utf8From(finalPath.substr(finalPath.find_last_of(L'\\') + 1)))) return FinalPlace::Unfinished;

    const std::size_t cost = key.size() * sizeof(wchar_t) + kVerifiedEntryCost;
    std::lock_guard lock(verifiedMutex_);
    auto [entry, added] = verified_.try_emplace(key, identity);
    if (!added) {
        entry->second = identity;
        return FinalPlace::Servable;
    }
    if (verified_.size() > kVerifiedCount || verifiedBytes_ + cost > kVerifiedBytes) {
        verified_.clear();
        verifiedBytes_ = 0;
        verified_.emplace(key, identity);
    }
    verifiedBytes_ += cost;
    return FinalPlace::Servable;
}

FileReply FileServer::Serve(const FileRequest& request) const {
    const std::optional<RequestTarget> target = SplitRequestTarget(request.target);
    if (!target) return ErrorReply(400, request.head);
    const std::optional<std::string> decoded = PercentDecode(target->path);
    if (!decoded) return ErrorReply(400, request.head);
    const std::optional<std::wstring> name = NameFromRequestPath(*decoded);
    if (!name) return ErrorReply(400, request.head);
    const WebRootPath mapped = MapRequestPath(Utf8From(*name));
    if (mapped.verdict == PathVerdict::BadRequest) return ErrorReply(400, request.head);
    if (mapped.verdict == PathVerdict::Forbidden) return ErrorReply(403, request.head);

    std::wstring path = root_;
    if (!mapped.relative.empty()) {
        const std::optional<std::wstring> relative = WideFrom(CP_UTF8, mapped.relative);
        if (!relative) return ErrorReply(400, request.head);
        path += L"\\" + *relative;
    }
    std::string fileName = mapped.relative;
    const std::string indexName = mapped.relative.empty() ? "index.html" : mapped.relative + "\\index.html";

    // A small file served lately that the name still shows unchanged is
    // answered from memory: no open, no check of where it leads (it was
    // checked when it was read), nothing held open.
    if (const auto known = Recall(mapped.folder ? path + L"\\index.html" : path)) {
        const std::int64_t written = known->identity.written;
        return Reply(request, mapped.folder ? indexName : fileName, known->identity.size, UnixSeconds(written),
                     known->bytes, nullptr);
    }

    std::wstring servedPath = path;
    OpenedFile file = Open(path);
    if (file.handle && file.folder) {
        if (!mapped.folder) {
            // Relative links of the folder's page need the trailing slash.
            FileReply reply = ErrorReply(301, request.head);
            AddField(reply.fields, "Location", FolderLocation(mapped.relative, *target));
            return reply;
        }
        // A folder is served by its index page, or not at all: no listing.
        servedPath = path + L"\\index.html";
        file = Open(servedPath);
        if (!file.handle || file.folder) return ErrorReply(403, request.head);
        fileName = indexName;
    } else if (file.handle && mapped.folder) {
        return ErrorReply(404, request.head);  // "/page.html/" names no folder
    }
    if (!file.handle) {
        const int status = StatusForOpenError(file.error);
        if (status == 500) {
            errors_.Write(LogTimestamp() + " [error] open \"" + EscapeForLog(*decoded) + "\" failed (" +
                          std::to_string(file.error) + ")");
        }
        return ErrorReply(status, request.head);
    }
    switch (PlaceOf(servedPath, file.handle.get(), file.identity)) {
    case FinalPlace::Servable:
        break;
    case FinalPlace::OutsideRoot:
        errors_.Write(LogTimestamp() + " [error] \"" + EscapeForLog(*decoded) + "\" leads out of the web root");
        return ErrorReply(403, request.head);
    case FinalPlace::Unfinished:
        return ErrorReply(403, request.head);
    }

    FileReply reply = Reply(request, fileName, file.size, file.modified, nullptr, file.handle.get());
    if (reply.status == 500) {
        errors_.Write(LogTimestamp() + " [error] read \"" + EscapeForLog(*decoded) + "\" failed (" +
                      std::to_string(GetLastError()) + ")");
    } else if (reply.status == 200 && reply.sendsBody && reply.body.size() == file.size && file.size > 0) {
        // The bytes just read are kept and answered from as they are.
        reply.kept = std::make_shared<const std::string>(std::move(reply.body));
        reply.body.clear();
        Remember(servedPath, file.identity, reply.kept);
    }
    if (reply.sendsBody && !reply.kept && reply.body.empty() && reply.length > 0) reply.file = std::move(file.handle);
    return reply;
}

FileReply FileServer::Reply(const FileRequest& request, std::string_view fileName, std::uint64_t size,
                            std::int64_t modified, const std::shared_ptr<const std::string>& bytes,
                            HANDLE file) const {
    const std::string tag = EntityTag(modified, size);
    const FileValidators validators{tag, modified};
    FileReply reply;
    if (IsNotModified(request.ifNoneMatch, request.ifModifiedSince, validators)) {
        reply.status = 304;
        reply.sendsBody = false;
        reply.hasLength = false;
        AddField(reply.fields, "Last-Modified", HttpDate(modified));
        AddField(reply.fields, "ETag", tag);
        return reply;
    }

    const ByteRange range =
        RangeStillApplies(request.ifRange, validators) ? ParseByteRange(request.range, size) : ByteRange{};
    if (range.kind == ByteRange::Unsatisfiable) {
        reply = ErrorReply(416, request.head);
        AddField(reply.fields, "Content-Range", ContentRangeValue(range, size));
        return reply;
    }
    reply.status = 200;
    reply.offset = 0;
    reply.length = size;
    AddField(reply.fields, "Content-Type", ContentTypeFor(fileName));
    AddField(reply.fields, "Last-Modified", HttpDate(modified));
    AddField(reply.fields, "ETag", tag);
    AddField(reply.fields, "Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Partial) {
        reply.status = 206;
        reply.offset = range.offset;
        reply.length = range.length;
        AddField(reply.fields, "Content-Range", ContentRangeValue(range, size));
    }
    if (request.head || reply.length == 0) {
        reply.sendsBody = !request.head;
        return reply;
    }
    if (bytes) {
        reply.kept = bytes;
        return reply;
    }
    if (reply.length <= kReadWholeLimit) {
        reply.body.resize(static_cast<std::size_t>(reply.length));
        DWORD read = 0;
        if (!ReadAt(file, reply.offset, reply.body.data(), static_cast<DWORD>(reply.length), read) ||
            read != reply.length) {
            // Cut short since it was opened (the content update replaces
            // files while they are served): the Content-Length would lie.
            return ErrorReply(500, request.head);
        }
    }
    return reply;
}

std::optional<FileServer::KnownFile> FileServer::Recall(const std::wstring& path) const {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    const FileIdentity identity{ticks(data.ftCreationTime), ticks(data.ftLastWriteTime),
                                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
    const std::wstring key = CacheKey(path);
    std::lock_guard lock(knownMutex_);
    const auto known = known_.find(key);
    if (known == known_.end() || !(known->second.identity == identity)) return std::nullopt;
    return known->second;
}

void FileServer::Remember(const std::wstring& path, const FileIdentity& identity,
                          std::shared_ptr<const std::string> kept) const {
    const std::wstring key = CacheKey(path);
    const auto costOf = [&key](std::size_t size) { return key.size() * sizeof(wchar_t) + size + kKnownEntryCost; };
    const std::size_t size = kept->size();
    std::lock_guard lock(knownMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - knownSince_ > kKnownLifetime) {
        known_.clear();
        knownBytes_ = 0;
        knownSince_ = now;
    }
    if (const auto old = known_.find(key); old != known_.end()) {
        knownBytes_ -= costOf(old->second.bytes->size());
        known_.erase(old);
    }
    if (known_.size() >= kKnownCount || knownBytes_ + costOf(size) > kKnownBytes) {
        known_.clear();
        knownBytes_ = 0;
    }
    known_.emplace(key, KnownFile{identity, std::move(kept)});
    knownBytes_ += costOf(size);
}

bool ReadFilePart(HANDLE file, std::uint64_t offset, char* data, std::size_t length, std::size_t& read) {
    DWORD n = 0;
    const bool ok = ReadAt(file, offset, data, static_cast<DWORD>(length), n);
    read = n;
    return ok;
}

}  // namespace qorvex::webserver
