// Signature files, key lines and trusted comments, over arbitrary bytes: no
// crash; a signature that parses has a one-line comment within minisign's
// limit; a random file never passes for a signed list; a comment field
// found is the text after its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/Minisign.h"
#include "sync/ListSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorvex;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // A real key, so that a parsed signature reaches the checks behind the
    // key id (its id is all zeros: the fuzzer can reach it).
    static const sync::PinnedKeys keys =
        sync::ParsePinnedKeys("RWQAAAAAAAAAAKT6f99/zLNJReMc73MfR/cs5320HTObgCorHylwvUoS");
    if (keys.keys.size() != 1) std::abort();

    if (const auto signature = support::ParseMinisignSignature(text)) {
        if (signature->trustedComment.size() > 8192 ||
            signature->trustedComment.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    const std::size_t half = size / 2;
    const sync::ListVerdict verdict =
        sync::CheckListSignature(ByteSpan(data, half), text.substr(half), "md5.txt", keys, 0);
    if (!verdict.refusal) std::abort();
    if (sync::VouchedTimestamp(text, "md5.txt", keys)) std::abort();

    sync::ParsePinnedKeys(text);
    if (const auto field = support::TrustedCommentField(text, "file")) {
        if (field->data() < text.data() + 5 || std::string_view(field->data() - 5, 5) != "file:") std::abort();
    }
    return 0;
}
