/*
 * Reads minisign public keys and signature files into fixed-size structs and checks them with
 * libsodium's Ed25519. A caller parses a key and a .minisig, then verifies the file bytes with
 * VerifyMinisignData. trustedComment may be believed only after VerifyMinisignComment succeeds;
 * TrustedCommentField then pulls named fields out of it. Both verifiers first make sure
 * sodium_init has run, and fail if it failed.
 */
#include "support/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace qorvex::support {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own limit for the trusted comment.
constexpr std::size_t kTrustedCommentLimit = 8192;

// libsodium picks its fastest code for this processor once; until then it
// runs the portable code, which is correct but slower.
bool SodiumReady() {
    // As a function-local static, this runs sodium_init on the first call only, and C++ guarantees
    // that initialisation happens once even when threads race.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 of exactly `size` bytes: padding as required, no
// spaces, nothing left over.
template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> DecodeExactly(std::string_view text) {
    // encoded_len counts the terminating zero, hence the - 1: 42 bytes need 56 characters, 64 need
    // 88, and 74 need 100.
    if (text.size() != sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL) - 1) return std::nullopt;
    std::array<std::uint8_t, size> bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    // With no ignore set, any space or stray character stops decoding early. end must reach the
    // text's end, and exactly `size` bytes must come out.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

// The next line of `rest` without its LF or CR LF; false when none is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    // A last line without an LF is taken whole, and a final LF leaves nothing behind, so "a\n"
    // yields one line rather than a trailing empty one.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// Only the key line is trimmed; the signature lines must decode exactly as they stand.
std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<MinisignKey> ParseMinisignKey(std::string_view line) {
    const auto bytes = DecodeExactly<42>(Trimmed(line));
    // The 42 bytes are "Ed", the 8-byte key id and the 32-byte key.
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    MinisignKey key;
    std::copy_n(bytes->begin() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(bytes->begin() + 2 + key.keyId.size(), key.key.size(), key.key.begin());
    return key;
}

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view file) {
    std::string_view rest = file;
    std::string_view untrusted, signatureLine, trusted, globalLine;
    if (!NextLine(rest, untrusted) || !NextLine(rest, signatureLine) || !NextLine(rest, trusted) ||
        !NextLine(rest, globalLine)) {
        return std::nullopt;
    }
    // Blank lines may follow the four lines; any other text rejects the file.
    for (std::string_view extra; NextLine(rest, extra);) {
        if (!extra.empty()) return std::nullopt;
    }
    if (!untrusted.starts_with(kUntrustedPrefix) || !trusted.starts_with(kTrustedPrefix)) return std::nullopt;
    trusted.remove_prefix(kTrustedPrefix.size());
    if (trusted.size() > kTrustedCommentLimit) return std::nullopt;

    // The 74 bytes are two algorithm bytes, the 8-byte key id and the 64-byte signature.
    const auto signature = DecodeExactly<74>(signatureLine);
    const auto global = DecodeExactly<64>(globalLine);
    if (!signature || !global || (*signature)[0] != 'E') return std::nullopt;
    MinisignSignature parsed;
    if ((*signature)[1] == 'D') {
        parsed.prehashed = true;
    } else if ((*signature)[1] == 'd') {
        parsed.prehashed = false;
    } else {
        return std::nullopt;
    }
    std::copy_n(signature->begin() + 2, parsed.keyId.size(), parsed.keyId.begin());
    std::copy_n(signature->begin() + 2 + parsed.keyId.size(), parsed.signature.size(), parsed.signature.begin());
    parsed.trustedComment.assign(trusted);
    parsed.globalSignature = *global;
    return parsed;
}

bool VerifyMinisignData(const MinisignSignature& signature, const MinisignKey& key, ByteSpan data) {
    // A key id mismatch fails before any signature check is attempted.
    if (!SodiumReady() || signature.keyId != key.keyId) return false;
    if (!signature.prehashed) {
        return crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data()) == 0;
    }
    // The prehashed form signs the unkeyed BLAKE2b digest at its largest size, 64 bytes, instead
    // of the file itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) != 0) return false;
    return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
}

bool VerifyMinisignComment(const MinisignSignature& signature, const MinisignKey& key) {
    if (!SodiumReady() || signature.keyId != key.keyId) return false;
    // The signed message is the 64 signature bytes followed by the comment text without its
    // prefix.
    std::vector<std::uint8_t> signed_(signature.signature.begin(), signature.signature.end());
    signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return crypto_sign_verify_detached(signature.globalSignature.data(), signed_.data(), signed_.size(),
                                       key.key.data()) == 0;
}

// Splits on tabs and compares the text before each field's first colon with `name`. The value is
// everything after that colon, so it may contain more colons, and a field without a colon, such as
// "hashed", never matches. For "timestamp:1\tfile:a.zip\thashed" and the name "file", the result
// is "a.zip", a view into `comment`.
std::optional<std::string_view> TrustedCommentField(std::string_view comment, std::string_view name) {
    std::optional<std::string_view> found;
    while (true) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos && field.substr(0, colon) == name) {
            if (found) return std::nullopt;
            found = field.substr(colon + 1);
        }
        if (tab == std::string_view::npos) return found;
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace qorvex::support
