#include "sync/ContentFetch.h"

#include "support/Digest.h"
#include "sync/ContentUrls.h"
#include "sync/Download.h"

namespace qorvex::sync {
namespace {

// Far above any real list; a server that sends more is not sending one.
constexpr std::size_t kListSizeLimit = 16 * 1024 * 1024;

struct Attempt {
    bool complete = false;
    std::uint64_t size = 0;
    bool marker = false;
    std::string digest;
};

Attempt FetchInto(std::string_view url, StagedFile& staged) {
    support::DigestHasher hasher;
    NotFoundScan scan;
    const DownloadResult result = DownloadToSink(url, [&](ByteSpan chunk) {
        if (!staged.Write(chunk)) return false;
        hasher.Update(chunk);
        scan.Feed(chunk);
        return true;
    });
    Attempt attempt;
    attempt.complete = result.complete;
    attempt.size = scan.Size();
    attempt.marker = scan.Found();
    attempt.digest = hasher.FinishText();
    return attempt;
}

}  // namespace

FetchedList FetchList(std::string_view url) {
    std::string body;
    const DownloadResult result = DownloadToSink(url, [&body](ByteSpan chunk) {
        if (body.size() + chunk.size() > kListSizeLimit) return false;
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    });
    FetchedList list;
    if (!result.complete || result.status != 200) return list;
    list.text = BytesToText(AsBytes(body));
    list.fetched = !list.text.empty();
    return list;
}

bool FetchListedContent(std::string_view base, const DigestEntry& entry,
                        std::optional<std::uint64_t> notFoundBelow, StagedFile& staged) {
    if (!staged.Open()) return false;
    const Attempt byDigest = FetchInto(DigestUrl(base, entry.digest), staged);
    const bool notFoundPage = byDigest.marker && (!notFoundBelow || byDigest.size < *notFoundBelow);
    const bool missing = !byDigest.complete || byDigest.size == 0 || notFoundPage;
    if (!missing && SameDigest(entry.digest, byDigest.digest)) return staged.Seal();

    if (!staged.Restart()) return false;
    const Attempt byPath = FetchInto(MirrorUrl(base, entry.path), staged);
    return byPath.complete && SameDigest(entry.digest, byPath.digest) && staged.Seal();
}

}  // namespace qorvex::sync
