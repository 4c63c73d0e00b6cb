// DecryptData sees whatever the stored password value decodes to. The first
// input byte picks the key text's length; the rest is key and data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/DataCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 24, size - 1);
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    const qorvex::ByteSpan body(data + 1 + keyLength, size - 1 - keyLength);
    using namespace qorvex::support;

    const qorvex::Bytes plain = DecryptData(body, key);
    if (!plain.empty() && (plain.size() + 4 > body.size() || body.size() >= plain.size() + 12)) std::abort();
    const qorvex::Bytes sealed = EncryptData(body, key);
    if (DecryptData(sealed, key) != qorvex::Bytes(body.begin(), body.end())) std::abort();
    if (DecryptData(EncryptData(body, key, kStreamAlgorithm), key, kStreamAlgorithm) !=
        qorvex::Bytes(body.begin(), body.end())) {
        std::abort();
    }
    return 0;
}
