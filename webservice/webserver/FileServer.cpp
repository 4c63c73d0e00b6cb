#include "webservice/webserver/FileServer.h"

#include <windows.h>

#include <memory>
#include <optional>

#include "support/win/Handles.h"
#include "webservice/webserver/WebRootRules.h"

namespace qorvex::webserver {
namespace {

// Files up to this size are read whole into the answer; larger ones (the
// client program, say) are streamed from the open file.
constexpr std::uint64_t kReadWholeLimit = 256 * 1024;
constexpr DWORD kStreamChunk = 64 * 1024;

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
    DWORD error = ERROR_SUCCESS;
};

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
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.handle.get(), &info)) {
        file.error = GetLastError();
        file.handle.reset();
        return file;
    }
    file.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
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

const char* StatusText(int status) {
    switch (status) {
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Not Allowed";
    case 416: return "Requested Range Not Satisfiable";
    default: return "Internal Server Error";
    }
}

}  // namespace

void SetErrorPage(httplib::Response& response, int status) {
    response.status = status;
    const std::string title = std::to_string(status) + " " + StatusText(status);
    response.body = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
                    "</h1></center>\r\n<hr><center>ZUT_nginx</center>\r\n</body>\r\n</html>\r\n";
    response.set_header("Content-Type", "text/html");
}

void FileServer::Serve(const httplib::Request& request, httplib::Response& response) const {
    // Byte ranges are answered here, from the file's real size. The library
    // would apply its own reading of them to the answer afterwards, which
    // gets ranges past the end of the file wrong; its parsed list belongs to
    // a request object it owns as a non-const local, so it is emptied.
    const_cast<httplib::Request&>(request).ranges.clear();

    const std::optional<std::wstring> name = NameFromRequestPath(request.path);
    if (!name) return SetErrorPage(response, 400);
    const WebRootPath mapped = MapRequestPath(Utf8From(*name));
    if (mapped.verdict == PathVerdict::BadRequest) return SetErrorPage(response, 400);
    if (mapped.verdict == PathVerdict::Forbidden) return SetErrorPage(response, 403);

    std::wstring path = root_;
    if (!mapped.relative.empty()) {
        const std::optional<std::wstring> relative = WideFrom(CP_UTF8, mapped.relative);
        if (!relative) return SetErrorPage(response, 400);
        path += L"\\" + *relative;
    }
    std::string fileName = mapped.relative;

    OpenedFile file = Open(path);
    if (file.handle && file.folder) {
        if (!mapped.folder) {
            // Relative links of the folder's page need the trailing slash.
            const std::size_t query = request.target.find('?');
            std::string location = request.target.substr(0, query) + "/";
            if (query != std::string::npos) location += request.target.substr(query);
            SetErrorPage(response, 301);
            response.set_header("Location", location);
            return;
        }
        // A folder is served by its index page, or not at all: no listing.
        file = Open(path + L"\\index.html");
        if (!file.handle || file.folder) return SetErrorPage(response, 403);
        fileName = "index.html";
    } else if (file.handle && mapped.folder) {
        return SetErrorPage(response, 404);  // "/page.html/" names no folder
    }
    if (!file.handle) {
        const int status = StatusForOpenError(file.error);
        if (status == 500) {
            errors_.Write(LogTimestamp() + " [error] open \"" + EscapeForLog(request.path) + "\" failed (" +
                          std::to_string(file.error) + ")");
        }
        return SetErrorPage(response, status);
    }

    const std::string type(ContentTypeFor(fileName));
    const ByteRange range = ParseByteRange(request.get_header_value("Range"), file.size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Unsatisfiable) {
        SetErrorPage(response, 416);
        response.set_header("Content-Range", ContentRangeValue(range, file.size));
        return;
    }
    std::uint64_t offset = 0, length = file.size;
    response.status = 200;
    if (range.kind == ByteRange::Partial) {
        offset = range.offset;
        length = range.length;
        response.status = 206;
        response.set_header("Content-Range", ContentRangeValue(range, file.size));
    }

    if (request.method == "HEAD" || length == 0) {
        response.set_header("Content-Type", type);
        response.set_header("Content-Length", std::to_string(length));
        return;
    }
    if (length <= kReadWholeLimit) {
        std::string body(static_cast<std::size_t>(length), '\0');
        DWORD read = 0;
        if (!ReadAt(file.handle.get(), offset, body.data(), static_cast<DWORD>(length), read)) {
            errors_.Write(LogTimestamp() + " [error] read \"" + EscapeForLog(request.path) + "\" failed (" +
                          std::to_string(GetLastError()) + ")");
            return SetErrorPage(response, 500);
        }
        // A file cut short since it was opened: send what is there.
        body.resize(read);
        response.body = std::move(body);
        response.set_header("Content-Type", type);
        return;
    }

    // Streamed: the open file goes with the provider and is closed when the
    // answer is done (or the client has gone).
    auto shared = std::make_shared<win::UniqueHandle>(std::move(file.handle));
    response.set_content_provider(
        static_cast<std::size_t>(length), type,
        [shared, offset](std::size_t at, std::size_t want, httplib::DataSink& sink) {
            std::string chunk(std::min<std::size_t>(want, kStreamChunk), '\0');
            DWORD read = 0;
            if (!ReadAt(shared->get(), offset + at, chunk.data(), static_cast<DWORD>(chunk.size()), read) || read == 0) {
                return false;  // the file shrank: the connection is closed short
            }
            return sink.write(chunk.data(), read);
        });
}

}  // namespace qorvex::webserver
