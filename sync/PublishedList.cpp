#include "sync/PublishedList.h"

#include <algorithm>

#include "support/Digest.h"
#include "sync/ContentUrls.h"
#include "sync/Download.h"
#include "sync/SyncFiles.h"

namespace qorvex::sync {
namespace {

// A signature is a few hundred bytes: a server that takes longer than this
// to send one is holding the pass, not sending it.
constexpr std::uint32_t kSignatureTimeLimitMs = 30'000;

std::string ListDigest(std::string_view bytes) { return support::DigestText(AsBytes(bytes)); }

}  // namespace

PublishedList::PublishedList(std::string_view listName, std::string storedPath, PinnedKeys keys,
                             std::function<void(std::string_view message)> appendLogLine)
    : listName_(listName.substr(listName.starts_with('/') ? 1 : 0)),
      storedPath_(std::move(storedPath)),
      storedSignaturePath_(storedPath_ + std::string(kSignatureSuffix)),
      keys_(std::move(keys)),
      appendLogLine_(std::move(appendLogLine)) {}

FetchedList PublishedList::Fetch(std::string_view base, std::uint32_t tickCount, const TransferSetup& transfers) {
    const std::string name = "/" + listName_;
    FetchedList list = FetchList(ListUrl(base, name, tickCount), transfers);
    // Without a key nothing more is asked for; a list that did not arrive
    // has nothing to be vouched for.
    if (!keys_.pinned || !list.fetched) return list;

    std::string signature;
    const DownloadResult reply = DownloadToSink(
        SignatureUrl(base, name, tickCount),
        [&](ByteSpan chunk) {
            // One byte past the limit is kept, so the check sees it oversized.
            const std::size_t room = kListSignatureSizeLimit + 1 - signature.size();
            const std::size_t take = std::min(room, chunk.size());
            signature.append(reinterpret_cast<const char*>(chunk.data()), take);
            Pace(transfers, chunk.size());
            return take == chunk.size() && signature.size() <= kListSignatureSizeLimit;
        },
        kSignatureTimeLimitMs);
    const bool arrived = signature.size() > kListSignatureSizeLimit || (reply.complete && reply.status == 200);

    if (const std::optional<ListRefusal> refusal = Check(list, signature, arrived)) {
        if (refusal != lastRefusal_ && appendLogLine_) appendLogLine_(RefusalLogLine(listName_, *refusal));
        lastRefusal_ = refusal;
        return {};
    }
    lastRefusal_.reset();
    list.signature = std::move(signature);
    return list;
}

std::optional<ListRefusal> PublishedList::Check(const FetchedList& list, std::string_view signature, bool arrived) {
    if (!arrived) return ListRefusal::SignatureMissing;
    ReadStoredOnce();
    const ListVerdict verdict = CheckListSignature(AsBytes(list.body), signature, listName_, keys_, floor_);
    if (verdict.refusal) return verdict.refusal;
    floor_ = std::max(floor_, verdict.timestamp);
    return std::nullopt;
}

void PublishedList::ReadStoredOnce() {
    if (storedRead_) return;
    storedRead_ = true;
    storedSignature_ = ReadSmallFile(storedSignaturePath_, kListSignatureSizeLimit).value_or("");
    floor_ = VouchedTimestamp(storedSignature_, listName_, keys_).value_or(0);
    FileDigester digester;
    storedListDigest_ = digester.DigestOf(storedPath_).value_or("");
}

bool PublishedList::StoredCopyBehind(const FetchedList& list) {
    if (list.signature.empty()) return false;
    ReadStoredOnce();
    return list.signature != storedSignature_ || ListDigest(list.body) != storedListDigest_;
}

bool PublishedList::Store(const FetchedList& list, std::string_view stagingSuffix) {
    if (list.signature.empty()) return ReplaceFileContents(storedPath_, AsBytes(list.Text()), stagingSuffix);
    // Signed, the list is stored byte for byte as it arrived, so that its
    // signature holds over the stored copy for whoever checks it there.
    if (!ReplaceFileContents(storedSignaturePath_, AsBytes(list.signature), stagingSuffix)) return false;
    storedSignature_ = list.signature;
    if (!ReplaceFileContents(storedPath_, AsBytes(list.body), stagingSuffix)) return false;
    storedListDigest_ = ListDigest(list.body);
    return true;
}

}  // namespace qorvex::sync
