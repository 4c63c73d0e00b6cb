/*
 * Resolves a redirect's Location against the URL that was requested, using the RFC 3986 reference
 * rules. SplitUrl drops any fragment and cuts a URL into scheme, authority, path and query.
 * ResolveLocation merges the base and reference parts and cleans the path with RemoveDotSegments.
 * The UrlParts views point into the strings passed to SplitUrl, so those strings must outlive
 * them.
 */
#include "account/UrlRules.h"

#include <cstddef>

namespace qorvex::account {
namespace {

struct UrlParts {
    std::string_view scheme;  // without ':'
    std::string_view authority;
    std::string_view path;
    std::string_view query;   // without '?'
    bool hasAuthority = false;
    bool hasQuery = false;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the scheme at the start of `ref`, 0 when it has none.
std::size_t SchemeLength(std::string_view ref) {
    if (ref.empty() || !IsAsciiLetter(ref[0])) return 0;
    for (std::size_t i = 1; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c == ':') return i;
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
    }
    // No colon means no scheme, so "page.html" is relative.
    return 0;
}

UrlParts SplitUrl(std::string_view url) {
    UrlParts components;
    url = url.substr(0, url.find('#'));
    if (const std::size_t n = SchemeLength(url)) {
        components.scheme = url.substr(0, n);
        url.remove_prefix(n + 1);
    }
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        const std::size_t end = url.find_first_of("/?");
        components.authority = url.substr(0, end);
        components.hasAuthority = true;
        // With no '/' or '?' after the host, all the rest is authority and the path stays empty.
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    const std::size_t question = url.find('?');
    components.path = url.substr(0, question);
    if (question != std::string_view::npos) {
        components.query = url.substr(question + 1);
        components.hasQuery = true;
    }
    return components;
}

void RemoveLastSegment(std::string& output) {
    const std::size_t slash = output.rfind('/');
    // When no slash is left, the output empties entirely.
    output.resize(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.erase(0, 3);
            RemoveLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            RemoveLastSegment(output);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // A segment runs from its leading '/' to the next one, so "/a/b" moves "/a" first.
            const std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, end);
            input.erase(0, end == std::string::npos ? input.size() : end);
        }
    }
    return output;
}

}  // namespace

std::string ResolveLocation(std::string_view baseUrl, std::string_view location) {
    // A Location with its own scheme is taken whole, fragment included.
    if (SchemeLength(location) != 0) return std::string(location);
    const UrlParts base = SplitUrl(baseUrl);
    std::string result(base.scheme);
    result += ':';
    // "//host/x" keeps only the base's scheme.
    if (location.starts_with("//")) return result + std::string(location.substr(0, location.find('#')));

    const UrlParts ref = SplitUrl(location);
    std::string path;
    std::string_view query = ref.query;
    bool hasQuery = ref.hasQuery;
    // With an empty reference path, the base path stays, and so does the base query unless the
    // reference brings its own.
    if (ref.path.empty()) {
        path = base.path;
        if (!hasQuery) {
            query = base.query;
            hasQuery = base.hasQuery;
        }
    } else if (ref.path.front() == '/') {
        path = RemoveDotSegments(ref.path);
    } else if (base.hasAuthority && base.path.empty()) {
        path = RemoveDotSegments("/" + std::string(ref.path));
    } else {
        // Base "/a/b" plus "c" gives directory "/a/" and then "/a/c".
        const std::size_t slash = base.path.rfind('/');
        const std::string_view dir =
            slash == std::string_view::npos ? std::string_view() : base.path.substr(0, slash + 1);
        path = RemoveDotSegments(std::string(dir) + std::string(ref.path));
    }

    if (base.hasAuthority) {
        result += "//";
        result += base.authority;
    }
    result += path;
    if (hasQuery) {
        result += '?';
        result += query;
    }
    return result;
}

}  // namespace qorvex::account
