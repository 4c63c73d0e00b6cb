#include "sync/ListSignature.h"

#include <charconv>

namespace qorvex::sync {
namespace {

using support::MinisignKey;
using support::MinisignSignature;

struct Comment {
    std::optional<ListRefusal> refusal;
    std::uint64_t timestamp = 0;
};

// The comment's claims, read only once its global signature has held.
Comment ReadComment(std::string_view comment, std::string_view listName) {
    const std::optional<std::string_view> file = support::TrustedCommentField(comment, "file");
    if (!file || *file != listName) return {ListRefusal::OtherList};
    const std::optional<std::string_view> stamp = support::TrustedCommentField(comment, "timestamp");
    if (!stamp) return {ListRefusal::NoTimestamp};
    Comment read;
    const char* end = stamp->data() + stamp->size();
    const auto [stop, error] = std::from_chars(stamp->data(), end, read.timestamp);
    if (stamp->empty() || error != std::errc() || stop != end) return {ListRefusal::NoTimestamp};
    return read;
}

std::string_view RefusalText(ListRefusal refusal) {
    switch (refusal) {
        case ListRefusal::SignatureMissing: return "未取到签名文件";
        case ListRefusal::SignatureMalformed: return "签名文件无效";
        case ListRefusal::KeyNotPinned: return "签名密钥不受信任";
        case ListRefusal::ListAltered: return "清单内容与签名不符";
        case ListRefusal::CommentAltered: return "签名注释被篡改";
        case ListRefusal::OtherList: return "签名不属于此清单";
        case ListRefusal::NoTimestamp: return "签名缺少时间戳";
        case ListRefusal::Older: return "清单早于已接受的版本";
    }
    return "签名无效";
}

}  // namespace

PinnedKeys ParsePinnedKeys(std::string_view lines) {
    PinnedKeys pinned;
    while (true) {
        const std::size_t end = lines.find(';');
        const std::string_view entry = lines.substr(0, end);
        if (entry.find_first_not_of(" \t\r\n") != std::string_view::npos) {
            pinned.pinned = true;
            if (const std::optional<MinisignKey> key = support::ParseMinisignKey(entry)) pinned.keys.push_back(*key);
        }
        if (end == std::string_view::npos) return pinned;
        lines.remove_prefix(end + 1);
    }
}

ListVerdict CheckListSignature(ByteSpan list, std::string_view signature, std::string_view listName,
                               const PinnedKeys& keys, std::uint64_t floor) {
    if (signature.size() > kListSignatureSizeLimit) return {ListRefusal::SignatureMalformed};
    const std::optional<MinisignSignature> parsed = support::ParseMinisignSignature(signature);
    if (!parsed) return {ListRefusal::SignatureMalformed};

    // Two pinned keys may share an id only by a one-in-2^64 chance; each is
    // tried all the same.
    std::optional<ListRefusal> refusal = ListRefusal::KeyNotPinned;
    for (const MinisignKey& key : keys.keys) {
        if (key.keyId != parsed->keyId) continue;
        if (!support::VerifyMinisignData(*parsed, key, list)) {
            refusal = ListRefusal::ListAltered;
            continue;
        }
        if (!support::VerifyMinisignComment(*parsed, key)) {
            refusal = ListRefusal::CommentAltered;
            continue;
        }
        const Comment comment = ReadComment(parsed->trustedComment, listName);
        if (comment.refusal) return {comment.refusal};
        if (comment.timestamp < floor) return {ListRefusal::Older};
        return {std::nullopt, comment.timestamp};
    }
    return {refusal};
}

std::optional<std::uint64_t> VouchedTimestamp(std::string_view signature, std::string_view listName,
                                              const PinnedKeys& keys) {
    if (signature.size() > kListSignatureSizeLimit) return std::nullopt;
    const std::optional<MinisignSignature> parsed = support::ParseMinisignSignature(signature);
    if (!parsed) return std::nullopt;
    for (const MinisignKey& key : keys.keys) {
        if (!support::VerifyMinisignComment(*parsed, key)) continue;
        const Comment comment = ReadComment(parsed->trustedComment, listName);
        if (!comment.refusal) return comment.timestamp;
    }
    return std::nullopt;
}

std::string RefusalLogLine(std::string_view listName, ListRefusal refusal) {
    std::string line = "[ERROR] 已拒绝清单";
    line += listName;
    line += ": ";
    line += RefusalText(refusal);
    line += ",本次不更新";
    return line;
}

}  // namespace qorvex::sync
