/*
 * Builds the URLs the sync asks the content server for, and scans a downloaded body for the web
 * server's not-found page. ListUrl and SignatureUrl take the same tick count, so a list and its
 * signature are requested with one number. NotFoundScan keeps a short tail between Feed calls, so
 * a marker split across two pieces is still seen.
 */
#include "sync/ContentUrls.h"

#include <algorithm>

#include "sync/DigestList.h"
#include "sync/ListSignature.h"

namespace qorvex::sync {

// The unsigned count is reinterpreted as signed before printing: 3000000000 becomes 3000000000 -
// 4294967296 = -1294967296.
std::string TickQuery(std::uint32_t tickCount) { return std::to_string(static_cast<std::int32_t>(tickCount)); }

std::string ListUrl(std::string_view base, std::string_view listName, std::uint32_t tickCount) {
    std::string url(base);
    url += listName;
    url += '?';
    url += TickQuery(tickCount);
    return url;
}

std::string SignatureUrl(std::string_view base, std::string_view listName, std::uint32_t tickCount) {
    std::string name(listName);
    name += kSignatureSuffix;
    return ListUrl(base, name, tickCount);
}

std::string DigestUrl(std::string_view base, std::string_view digest) {
    std::string url(base);
    url += "/md5data/";
    url += digest;
    url += ".dat";
    return url;
}

std::string MirrorUrl(std::string_view base, std::string_view listPath) { return std::string(base) + UrlPathOf(listPath); }

void NotFoundScan::Feed(ByteSpan chunk) {
    // Counted before any early return, so Size() is the whole body length, including bytes after
    // the marker and empty pieces.
    size_ += chunk.size();
    if (found_ || chunk.empty()) return;
    // The marker may straddle two pieces: search the kept tail together with
    // the start of this piece, then keep the end of this piece.
    const std::size_t keep = kNotFoundMarker.size() - 1;
    const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    std::string joint = tail_;
    joint.append(bytes.substr(0, std::min(bytes.size(), keep)));
    if (joint.find(kNotFoundMarker) != std::string::npos || bytes.find(kNotFoundMarker) != std::string_view::npos) {
        found_ = true;
        return;
    }
    if (bytes.size() >= keep) {
        tail_.assign(bytes.substr(bytes.size() - keep));
    } else {
        tail_.append(bytes);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

}  // namespace qorvex::sync
