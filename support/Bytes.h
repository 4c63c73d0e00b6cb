#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex {

// Raw bytes that may hold zeros (downloads, file contents, cipher output).
// Text, by contrast, is GBK and travels as std::string.
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes ToBytes(std::string_view text) {
    ByteSpan b = AsBytes(text);
    return Bytes(b.begin(), b.end());
}

// All bytes, zeros included.
inline std::string BytesToString(ByteSpan bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Text up to the first zero byte (all of it when there is none).
inline std::string BytesToText(ByteSpan bytes) {
    std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::string(all.substr(0, all.find('\0')));
}

}  // namespace qorvex
