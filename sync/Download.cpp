#include "sync/Download.h"

#include <windows.h>

#include <exception>

#include "support/win/Handles.h"
#include "support/win/HttpClient.h"

namespace qorvex::sync {
namespace {

win::UniqueHandle CreateOutputFile(const std::string& path) {
    return win::UniqueHandle(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAll(HANDLE file, ByteSpan bytes, std::uint64_t& total) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            return false;
        }
        total += written;
        bytes = bytes.subspan(written);
    }
    return true;
}

}  // namespace

Bytes Download(std::string_view url, std::size_t maxBytes) {
    try {
        Bytes body;
        win::HttpCall call;
        call.url = url;
        const win::HttpReply reply = win::PerformHttp(call, [&body, maxBytes](ByteSpan chunk) {
            if (chunk.size() > maxBytes - body.size()) return false;
            body.insert(body.end(), chunk.begin(), chunk.end());
            return true;
        });
        // Part of a file is worse than none: callers take an empty result as
        // "nothing fetched" and try again later.
        if (!reply.complete) return {};
        return body;
    } catch (const std::exception&) {
        return {};
    }
}

DownloadResult DownloadToFile(std::string_view url, const std::string& path) {
    DownloadResult result;
    try {
        win::UniqueHandle file = CreateOutputFile(path);
        if (!file) return result;
        bool written = true;
        win::HttpCall call;
        call.url = url;
        const win::HttpReply reply = win::PerformHttp(call, [&](ByteSpan chunk) {
            written = WriteAll(file.get(), chunk, result.bytesWritten);
            return written;
        });
        const bool closed = CloseHandle(file.release()) != FALSE;
        result.status = reply.status;
        result.complete = reply.complete && written && closed;
        return result;
    } catch (const std::exception&) {
        result.complete = false;
        return result;
    }
}

DownloadResult DownloadToSink(std::string_view url, const DownloadSink& sink) {
    DownloadResult result;
    try {
        bool accepted = true;
        win::HttpCall call;
        call.url = url;
        const win::HttpReply reply = win::PerformHttp(call, [&](ByteSpan chunk) {
            accepted = sink(chunk);
            if (accepted) result.bytesWritten += chunk.size();
            return accepted;
        });
        result.status = reply.status;
        result.complete = reply.complete && accepted;
        return result;
    } catch (const std::exception&) {
        result.complete = false;
        return result;
    }
}

}  // namespace qorvex::sync
