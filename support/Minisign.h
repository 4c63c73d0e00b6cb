#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/Bytes.h"

namespace qorvex::support {

// minisign's public keys and detached signatures (Ed25519, as libsodium
// makes and checks them), read exactly as the minisign tool writes them.

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

// The second line of a minisign .pub file: base64 of "Ed", the key id and
// the key. Spaces around it are ignored; anything else that is not such a
// line is nothing.
std::optional<MinisignKey> ParseMinisignKey(std::string_view line);

struct MinisignSignature {
    // "ED": the signature is over the BLAKE2b-512 digest of the file
    // (minisign's default); "Ed": over the file itself.
    bool prehashed = true;
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// A .minisig file: "untrusted comment: " line, the signature line, the
// "trusted comment: " line and the global signature line, each ended by LF
// or CR LF (the last one may be unended), nothing after them but line ends.
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view file);

// The signature over `data` holds under `key` (whose id it must carry).
bool VerifyMinisignData(const MinisignSignature& signature, const MinisignKey& key, ByteSpan data);

// The global signature, over the signature and the trusted comment, holds
// under `key`: only then may the comment be believed.
bool VerifyMinisignComment(const MinisignSignature& signature, const MinisignKey& key);

// The value of `name` in a trusted comment of tab-separated "name:value"
// fields, as `minisign -S` writes them ("timestamp:...\tfile:...\thashed");
// nothing when the field is absent or occurs more than once.
std::optional<std::string_view> TrustedCommentField(std::string_view comment, std::string_view name);

}  // namespace qorvex::support
