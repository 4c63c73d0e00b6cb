/*
 * Decides whether a fetched list may be used by checking its minisign signature against the pinned
 * publisher keys, then reading the list name and timestamp from the signature's trusted comment.
 * ParsePinnedKeys turns the configured key lines into keys. CheckListSignature gives the verdict
 * for a fetched list and refuses one older than a floor. VouchedTimestamp reads a stored
 * signature's timestamp to serve as that floor. RefusalLogLine turns a refusal into the activity
 * log's text.
 */
#include "sync/ListSignature.h"

#include <charconv>

namespace qorvex::sync {
namespace {

using support::MinisignKey;
using support::MinisignSignature;

// Either a refusal or, when refusal is empty, the parsed timestamp.
struct Comment {
    std::optional<ListRefusal> refusal;
    std::uint64_t timestamp = 0;
};

// The comment's claims, read only once its global signature has held.
Comment ReadComment(std::string_view comment, std::string_view listName) {
    const std::optional<std::string_view> file = support::TrustedCommentField(comment, "file");
    // A comment without a file: field is refused like one naming another list, so a signature made
    // for one list name cannot pass for another.
    if (!file || *file != listName) return {ListRefusal::OtherList};
    const std::optional<std::string_view> stamp = support::TrustedCommentField(comment, "timestamp");
    if (!stamp) return {ListRefusal::NoTimestamp};
    Comment read;
    const char* end = stamp->data() + stamp->size();
    // from_chars takes only decimal digits with no sign or leading space, and a value past 2^64-1
    // is out of range. "17x" stops early, and " 17" or "-1" fail, so each becomes NoTimestamp.
    const auto [stop, error] = std::from_chars(stamp->data(), end, read.timestamp);
    if (stamp->empty() || error != std::errc() || stop != end) return {ListRefusal::NoTimestamp};
    return read;
}

// GBK bytes written as escapes: this file is part of the portable core,
// which never relies on the compiler's execution character set.
std::string_view RefusalText(ListRefusal refusal) {
    switch (refusal) {
        case ListRefusal::SignatureMissing: return "\xCE\xB4\xC8\xA1\xB5\xBD\xC7\xA9\xC3\xFB\xCE\xC4\xBC\xFE";  // 未取到签名文件
        case ListRefusal::SignatureMalformed: return "\xC7\xA9\xC3\xFB\xCE\xC4\xBC\xFE\xCE\xDE\xD0\xA7";  // 签名文件无效
        case ListRefusal::KeyNotPinned: return "\xC7\xA9\xC3\xFB\xC3\xDC\xD4\xBF\xB2\xBB\xCA\xDC\xD0\xC5\xC8\xCE";  // 签名密钥不受信任
        case ListRefusal::ListAltered: return "\xC7\xE5\xB5\xA5\xC4\xDA\xC8\xDD\xD3\xEB\xC7\xA9\xC3\xFB\xB2\xBB\xB7\xFB";  // 清单内容与签名不符
        case ListRefusal::CommentAltered: return "\xC7\xA9\xC3\xFB\xD7\xA2\xCA\xCD\xB1\xBB\xB4\xDB\xB8\xC4";  // 签名注释被篡改
        case ListRefusal::OtherList: return "\xC7\xA9\xC3\xFB\xB2\xBB\xCA\xF4\xD3\xDA\xB4\xCB\xC7\xE5\xB5\xA5";  // 签名不属于此清单
        case ListRefusal::NoTimestamp: return "\xC7\xA9\xC3\xFB\xC8\xB1\xC9\xD9\xCA\xB1\xBC\xE4\xB4\xC1";  // 签名缺少时间戳
        case ListRefusal::Older: return "\xC7\xE5\xB5\xA5\xD4\xE7\xD3\xDA\xD2\xD1\xBD\xD3\xCA\xDC\xB5\xC4\xB0\xE6\xB1\xBE";  // 清单早于已接受的版本
    }
    // Reached only for a value outside the enumeration.
    return "\xC7\xA9\xC3\xFB\xCE\xDE\xD0\xA7";  // 签名无效
}

}  // namespace

// Entries are split at each ";". For "A; ;B" the blank middle entry is passed over. A or B that
// fails to parse still sets pinned, leaving fewer keys. An empty string yields one blank entry and
// is not pinned.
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
    // The size is checked before parsing, so an oversized reply is never parsed.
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
        // The first key passing both signature checks decides: a bad comment or an old timestamp
        // returns at once, without trying other keys.
        const Comment comment = ReadComment(parsed->trustedComment, listName);
        if (comment.refusal) return {comment.refusal};
        // A timestamp equal to the floor is accepted: with floor 100, a timestamp of 100 passes
        // and 99 is Older.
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
    // Key ids are not compared, the list's bytes are not checked and there is no floor. Only a
    // comment signed by some pinned key and naming listName yields a timestamp; any other key is
    // simply passed over.
    for (const MinisignKey& key : keys.keys) {
        if (!support::VerifyMinisignComment(*parsed, key)) continue;
        const Comment comment = ReadComment(parsed->trustedComment, listName);
        if (!comment.refusal) return comment.timestamp;
    }
    return std::nullopt;
}

std::string RefusalLogLine(std::string_view listName, ListRefusal refusal) {
    std::string line = "[ERROR] \xD2\xD1\xBE\xDC\xBE\xF8\xC7\xE5\xB5\xA5";  // [ERROR] 已拒绝清单
    // The list name is inserted as given between the escaped texts, and the line carries no line
    // ending.
    line += listName;
    line += ": ";
    line += RefusalText(refusal);
    line += ",\xB1\xBE\xB4\xCE\xB2\xBB\xB8\xFC\xD0\xC2";  // ,本次不更新
    return line;
}

}  // namespace qorvex::sync
