#include "app/Base64.h"

#include <array>
#include <cstddef>

namespace qorvex::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeReverse() {
    std::array<int, 256> table{};
    for (int& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<int, 256> kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(ByteSpan bytes) {
    // Groups of three; a short last group is zero-filled, then its unused
    // characters are replaced by padding.
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned b0 = bytes[i];
        const unsigned b1 = left > 1 ? bytes[i + 1] : 0;
        const unsigned b2 = left > 2 ? bytes[i + 2] : 0;
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += left > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += left > 2 ? kAlphabet[b2 & 63] : '=';
    }
    return out;
}

Bytes Base64Decode(ByteSpan text) {
    // Spaces go first, then CR LF pairs: "\r \n" therefore counts as a pair.
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::uint8_t c : text) {
        if (c != ' ') cleaned += static_cast<char>(c);
    }
    std::string input;
    input.reserve(cleaned.size());
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i] == '\r' && i + 1 < cleaned.size() && cleaned[i + 1] == '\n') {
            ++i;
            continue;
        }
        input += cleaned[i];
    }
    if (input.size() % 4 != 0) input.append(4 - input.size() % 4, '=');

    Bytes out;
    out.reserve(input.size() / 4 * 3);
    // Deliberately not cleared between groups: a group cut short by an
    // invalid character keeps the previous group's later slots.
    unsigned slots[4] = {0, 0, 0, 0};
    int stoppedAt = 0;  // position (1-4) where the last group's reading stopped; 0: read whole
    for (std::size_t g = 0; g < input.size(); g += 4) {
        stoppedAt = 0;
        for (int pos = 0; pos < 4; ++pos) {
            const int value = kReverse[static_cast<unsigned char>(input[g + pos])];
            if (value < 0) {
                stoppedAt = pos + 1;
                break;
            }
            slots[pos] = static_cast<unsigned>(value);
        }
        out.push_back(static_cast<std::uint8_t>((slots[0] << 2) | (slots[1] >> 4)));
        out.push_back(static_cast<std::uint8_t>((slots[1] << 4) | (slots[2] >> 2)));
        out.push_back(static_cast<std::uint8_t>((slots[2] << 6) | slots[3]));
    }
    if (stoppedAt > 0) {
        const std::size_t drop = static_cast<std::size_t>(5 - stoppedAt);
        out.resize(out.size() > drop ? out.size() - drop : 0);
    }
    return out;
}

}  // namespace qorvex::app
