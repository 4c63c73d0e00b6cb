#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvex::webserver {

// The path and query of a request target. Origin form ("/a/b?q") and
// absolute form ("http://host:port/a/b?q", which proxies send) are read;
// anything else ("*", "a/b", a bare "http://host") is not a file request.
struct RequestTarget {
    std::string_view path;   // still percent-encoded; starts with '/'
    std::string_view query;  // without the '?'; empty when there is none
    bool hasQuery = false;
};
std::optional<RequestTarget> SplitRequestTarget(std::string_view target);

// Decodes %XX escapes; a '%' not followed by two hexadecimal digits makes
// the whole path unreadable. '+' is a plain character in a path.
std::optional<std::string> PercentDecode(std::string_view text);

// Where a request for a folder without its trailing slash is sent: the
// folder's path below the web root as MapRequestPath gives it (names joined
// by backslashes, UTF-8), written as a URL path with the slash after it,
// and the request's query as it came. Names are percent-encoded where a URL
// needs it, so the address leads back to the same folder and never holds
// "//" (a browser would read "//name/" as another host).
std::string FolderLocation(std::string_view relative, const RequestTarget& target);

// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), seconds since
// 1970 in UTC. Parsing also takes the two obsolete forms the protocol
// still asks servers to accept (RFC 850 and asctime).
std::string HttpDate(std::int64_t unixSeconds);
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// The validator of a file, as nginx writes it: "\"<mtime hex>-<size hex>\"".
std::string EntityTag(std::int64_t modifiedUnixSeconds, std::uint64_t size);

// What a file's validators say about a conditional GET or HEAD.
struct FileValidators {
    std::string_view entityTag;  // as EntityTag gives it
    std::int64_t modified = 0;   // seconds since 1970, UTC
};

// True when the request's If-None-Match or, without it, its
// If-Modified-Since says the client's copy is current: the answer is 304.
// Values that cannot be read are ignored, as if they were absent.
bool IsNotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, const FileValidators& file);

// True when a Range request may be answered in part: there is no If-Range,
// or it names the file's current entity tag (strong comparison) or its
// exact modification date. Otherwise the whole file is sent.
bool RangeStillApplies(std::string_view ifRange, const FileValidators& file);

// The reason phrase of a status this server sends, and the short HTML page
// it sends with an error status, in the style web servers use.
std::string_view StatusText(int status);
std::string ErrorPage(int status);

}  // namespace qorvex::webserver
