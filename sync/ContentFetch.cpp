#include "sync/ContentFetch.h"

#include <windows.h>

#include <chrono>

#include "app/ui/Settings.h"
#include "support/Digest.h"
#include "support/win/HttpClient.h"
#include "sync/ContentUrls.h"
#include "sync/Download.h"

namespace qorvex::sync {
namespace {

// Far above any real list; a server that sends more is not sending one.
constexpr std::size_t kListSizeLimit = 16 * 1024 * 1024;

// The record of a transfer in progress is written, and brought up to date,
// this often, so that a kill loses no more than this of what had arrived.
constexpr std::uint64_t kRecordEvery = 8 * 1024 * 1024;

enum class Ending {
    Whole,   // a reply arrived whole; the staged file holds all of its body
    Kept,    // it broke off; its bytes and record are kept for the next pass
    Failed,  // nothing arrived that could be gone on from, and nothing is kept
};

struct Fetched {
    Ending ending = Ending::Failed;
    std::uint64_t size = 0;
    bool marker = false;
    std::string digest;
};

// The body at `url` into `staged`, over as many requests as it takes: from
// the partial download `kept` when there is one, else from the start.
class Transfer {
public:
    Transfer(std::string_view url, std::string_view listedDigest, StagedFile& staged, const TransferSetup& transfers)
        : staged_(staged), transfers_(transfers) {
        record_.url = url;
        record_.digest = listedDigest;
    }

    Fetched Run(const std::optional<ResumeRecord>& kept) {
        if (kept && staged_.Reopen(kept->received, [this](ByteSpan bytes) { Hash(bytes); })) {
            record_ = *kept;
        } else if (!staged_.Open()) {
            return {};
        }
        Fetched fetched;
        fetched.ending = Attempts();
        if (fetched.ending == Ending::Whole) {
            fetched.size = scan_.Size();
            fetched.marker = scan_.Found();
            fetched.digest = hasher_.FinishText();
        } else if (fetched.ending == Ending::Kept) {
            record_.received = staged_.Size();
            if (staged_.Record(record_)) {
                staged_.KeepPartial();
            } else {
                staged_.Discard();
                fetched.ending = Ending::Failed;
            }
        } else {
            staged_.Discard();
        }
        return fetched;
    }

private:
    void Hash(ByteSpan bytes) {
        hasher_.Update(bytes);
        scan_.Feed(bytes);
    }

    bool StartAgain() {
        hasher_ = {};
        scan_ = {};
        record_.validator.clear();
        return staged_.Restart();
    }

    // What one request says about the transfer.
    enum class Step { Whole, BrokeOff, NoReply, Refused, DiskFull };

    Ending Attempts() {
        std::uint64_t furthest = staged_.Size();
        std::size_t idle = 0;
        for (bool first = true;; first = false) {
            const Step step = Request();
            if (step == Step::Whole) return Ending::Whole;
            if (step == Step::DiskFull) return Ending::Failed;
            if (step == Step::Refused) {
                // The server would not go on from here: from the start, at once.
                if (!StartAgain()) return Ending::Failed;
                continue;
            }
            // A server that cannot be reached at all is left for the next
            // pass; only a transfer that had begun is tried again now.
            if (step == Step::NoReply && first) return Keepable() ? Ending::Kept : Ending::Failed;
            if (staged_.Size() > furthest) {
                furthest = staged_.Size();
                idle = 0;
                continue;
            }
            if (idle == transfers_.retryPausesMs.size()) return Keepable() ? Ending::Kept : Ending::Failed;
            Sleep(transfers_.retryPausesMs[idle++]);
        }
    }

    // Bytes that a later request can go on from.
    bool Keepable() const { return staged_.Size() > 0 && !record_.validator.empty(); }

    Step Request() {
        const std::uint64_t held = staged_.Size();
        const bool ranged = Keepable();
        const std::string range = "bytes=" + std::to_string(held) + "-";
        const win::HttpHeader headers[] = {{"Range", range}, {"If-Range", record_.validator}};
        std::optional<ContentRange> partOf;
        bool refused = false;
        bool diskFull = false;
        std::uint64_t recordedAt = held;

        win::HttpCall call;
        call.url = record_.url;
        if (ranged) call.headers = headers;
        call.onHead = [&](const win::HttpReply& head) {
            if (ranged && head.status == 206 && ContinuesAt(head.contentRange, held)) {
                partOf = ParseContentRange(head.contentRange);
                return true;
            }
            if (ranged && head.status != 200) {
                refused = true;
                return false;
            }
            // A whole reply, from its first byte.
            if (held > 0 && !StartAgain()) {
                diskFull = true;
                return false;
            }
            // The record is first written once kRecordEvery bytes are in or
            // the transfer breaks off: a file smaller than that is simply
            // fetched again after a kill, and costs no record.
            record_.validator = head.status == 200 ? ValidatorOf(head.etag, head.lastModified) : "";
            record_.startedAt = UnixSecondsNow();
            record_.received = 0;
            recordedAt = 0;
            return true;
        };
        const win::HttpReply reply = win::PerformHttp(call, [&](ByteSpan chunk) {
            if (!staged_.Write(chunk)) {
                diskFull = true;
                return false;
            }
            Hash(chunk);
            if (!record_.validator.empty() && staged_.Size() - recordedAt >= kRecordEvery) {
                record_.received = recordedAt = staged_.Size();
                staged_.Record(record_);
            }
            Pace(transfers_, chunk.size());
            return true;
        });
        if (diskFull) return Step::DiskFull;
        if (refused) return Step::Refused;
        if (!reply.received) return Step::NoReply;
        if (!reply.complete) return Step::BrokeOff;
        // A part that ends before the file does is a step, not the end.
        if (partOf && partOf->total && staged_.Size() < *partOf->total) return Step::BrokeOff;
        return Step::Whole;
    }

    StagedFile& staged_;
    const TransferSetup& transfers_;
    ResumeRecord record_;
    support::DigestHasher hasher_;
    NotFoundScan scan_;
};

}  // namespace

void KeptPartials::Add(const std::string& target) { targets_.insert(WithBackslashes(target)); }

void KeptPartials::Add(const std::vector<std::string>& targets) {
    for (const std::string& target : targets) Add(target);
}

bool KeptPartials::Take(const std::string& target) { return targets_.erase(WithBackslashes(target)) > 0; }

void ApplyBandwidthCap(const TransferSetup& transfers) {
    if (!transfers.cap || transfers.settingsPath.empty()) return;
    transfers.cap->SetKilobytesPerSecond(ParseMaxKbps(app::ReadSetting(transfers.settingsPath, "sync", "max_kbps")));
}

void Pace(const TransferSetup& transfers, std::size_t bytes) {
    if (!transfers.cap) return;
    const auto wait = transfers.cap->Book(bytes, BandwidthCap::Clock::now());
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

FetchedList FetchList(std::string_view url, const TransferSetup& transfers) {
    std::string body;
    const DownloadResult result = DownloadToSink(url, [&](ByteSpan chunk) {
        if (body.size() + chunk.size() > kListSizeLimit) return false;
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        Pace(transfers, chunk.size());
        return true;
    });
    FetchedList list;
    if (!result.complete || result.status != 200) return list;
    list.body = std::move(body);
    list.fetched = !list.Text().empty();
    if (!list.fetched) list.body.clear();
    return list;
}

bool FetchListedContent(std::string_view base, const DigestEntry& entry,
                        std::optional<std::uint64_t> notFoundBelow, StagedFile& staged,
                        const TransferSetup& transfers, KeptPartials& partials) {
    const std::string byDigest = DigestUrl(base, entry.digest);
    const std::string byPath = MirrorUrl(base, entry.path);
    // Bytes kept from an earlier pass count only for this very content, from
    // one of its addresses, and for a day.
    std::optional<ResumeRecord> kept;
    if (partials.Take(staged.Target())) kept = staged.ReadRecord();
    if (kept && (kept->digest != entry.digest || (kept->url != byDigest && kept->url != byPath) ||
                 PartialExpired(*kept, UnixSecondsNow()))) {
        kept.reset();
    }

    // A partial download from the mirror path means the digest-named copy
    // was missing or wrong when it began: it goes on from there.
    if (!kept || kept->url == byDigest) {
        const Fetched fetched = Transfer(byDigest, entry.digest, staged, transfers).Run(kept);
        if (fetched.ending == Ending::Kept) {
            partials.Add(staged.Target());
            return false;
        }
        const bool notFoundPage = fetched.marker && (!notFoundBelow || fetched.size < *notFoundBelow);
        if (fetched.ending == Ending::Whole && fetched.size > 0 && !notFoundPage &&
            SameDigest(entry.digest, fetched.digest)) {
            return staged.Seal();
        }
        kept.reset();
    }
    const Fetched fetched = Transfer(byPath, entry.digest, staged, transfers).Run(kept);
    if (fetched.ending == Ending::Kept) partials.Add(staged.Target());
    return fetched.ending == Ending::Whole && SameDigest(entry.digest, fetched.digest) && staged.Seal();
}

}  // namespace qorvex::sync
