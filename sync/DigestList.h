#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorvex::sync {

// One usable line of a content server list: the MD5 digest of a file and
// its path below the folder the list describes ("\qorvex.exe").
struct DigestEntry {
    std::string digest;
    std::string path;

    bool operator==(const DigestEntry&) const = default;
};

// The lines of a list, in list order, that split at "=" into exactly two
// pieces. Lines end at CR LF; the piece after the last CR LF is dropped when
// it is empty; a trailing empty piece of a line is dropped before counting,
// so "digest=" is one piece and ignored. Nothing else is checked here: a
// line's digest and path still have to pass IsDigestShaped and
// IsSafeListPath before any file is touched for it.
std::vector<DigestEntry> ParseDigestList(std::string_view text);

// 32 hexadecimal digits, either case. Only such a digest can name a cache
// file or ever match the content that arrives for it.
bool IsDigestShaped(std::string_view digest);

// The listed digest against the text of a computed one, without regard to
// case: a list written in capitals still describes the right content.
bool SameDigest(std::string_view listed, std::string_view computed);

// A list path that stays inside its folder: one leading backslash, then
// components separated by backslashes or slashes (GBK-aware: a trail byte
// that equals '\' belongs to its character), none of them empty, "." or "..",
// none ending in a dot or a space, none a device name (IsDeviceName:
// CON, NUL, COM1..., also with an extension), and no ':', control character or
// wildcard anywhere. Everything else is skipped before any file call.
bool IsSafeListPath(std::string_view path);

// The list path as a URL path: every separating backslash turned into "/".
std::string UrlPathOf(std::string_view listPath);

}  // namespace qorvex::sync
