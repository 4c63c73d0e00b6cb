/*
 * Computes MD5 incrementally. DigestHasher keeps the four-word chaining state, the count of bytes
 * fed so far, and the bytes that do not yet make up a full 64-byte block. Update runs every whole
 * block through ProcessBlocks and holds back the rest. Finish feeds the padding and the bit length
 * through Update, then reads the state out little-endian. DigestText hashes a single buffer, and
 * DigestFileText hashes a file by feeding it to one hasher chunk by chunk.
 */
#include "support/Digest.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qorvex::support {
namespace {

// These are the standard's starting chaining values; the constructor copies them into every new
// hasher.
constexpr std::uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// memcpy reads the four bytes at any alignment. The first byte is the least significant, so 01 02
// 03 04 loads as 0x04030201 on either byte order.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
    }
    return v;
}

// The round functions are written in the forms that need the fewest
// dependent operations: F and G select bits with an XOR/AND pair, and G's
// two terms never share a set bit, so it can be an addition the CPU runs
// beside the other additions.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) + (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// Performs one MD5 operation, all modulo 2^32: a becomes b + rotl(a + Fn(b, c, d) + x + t, s).
// Each call below passes the registers rotated one place, so the four take turns being the one
// updated.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 std::uint32_t t, int s) {
    a += Fn(b, c, d) + x + t;
    a = std::rotl(a, s) + b;
}

// Folds `blocks` consecutive 64-byte blocks into the state, keeping it in locals and writing it
// back once at the end. Round one reads the message words in order. At step i, rounds two, three
// and four read word (1 + 5i) % 16, (5 + 3i) % 16 and 7i % 16.
void ProcessBlocks(std::uint32_t state[4], const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
        // Saved for the additions after the four rounds, which chain this block's result onto the
        // previous state.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
        Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
        Step<F>(c, d, a, b, x[2], 0x242070db, 17);
        Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
        Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
        Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
        Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
        Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
        Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
        Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
        Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
        Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
        Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
        Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
        Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
        Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

        Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
        Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
        Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
        Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
        Step<G>(d, a, b, c, x[10], 0x02441453, 9);
        Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
        Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
        Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
        Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
        Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
        Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
        Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
        Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
        Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
        Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
        Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
        Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
        Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
        Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
        Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
        Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
        Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
        Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
        Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
        Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
        Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
        Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
        Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
        Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

        Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
        Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
        Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
        Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
        Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
        Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
        Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
        Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
        Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
        Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
        Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
        Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
        Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
        Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// Deleter for unique_ptr. unique_ptr calls it only for a non-null FILE, so every return path
// closes a file that was opened.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

DigestHasher::DigestHasher() { std::memcpy(state_, kInit, sizeof state_); }

// Works in three phases: top up the pending block and hash it once it is full, hash whole blocks
// straight from the caller's memory, then keep the remainder. With 60 bytes pending and 10 fed, 4
// bytes complete a block and 6 stay pending. With nothing pending and 200 fed, 3 blocks are hashed
// and 8 bytes stay.
void DigestHasher::Update(ByteSpan bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n == 0) return;
    length_ += n;
    if (pendingSize_ > 0) {
        std::size_t take = std::min(n, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        n -= take;
        // Still short of a block: all the input is now buffered and there is nothing more to do.
        if (pendingSize_ < sizeof pending_) return;
        ProcessBlocks(state_, pending_, 1);
        pendingSize_ = 0;
    }
    if (n >= 64) {
        ProcessBlocks(state_, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) {
        std::memcpy(pending_, p, n);
        pendingSize_ = n;
    }
}

// Pads so that the pending bytes, the padding and the 8-byte length fill exactly one or two
// blocks: 0x80, then zeros, then the bit length low byte first. With 3 bytes pending, padLength is
// 53 and 3 + 53 + 8 = 64. With 56 pending, it is 64 and 56 + 64 + 8 = 128.
std::array<std::uint8_t, 16> DigestHasher::Finish() {
    // The length is read before the padding is fed, because Update counts the padding bytes into
    // length_ as well.
    const std::uint64_t bitLength = length_ * 8;
    // tail[0] is the 0x80 marker and every other byte starts at zero; 128 bytes covers the
    // two-block case.
    std::uint8_t tail[128] = {0x80};
    const std::size_t padLength = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i) tail[padLength + i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    // This Update ends exactly on a block boundary, so nothing stays pending and the state is
    // final.
    Update(ByteSpan(tail, padLength + 8));

    std::array<std::uint8_t, 16> out;
    // The digest is the four state words, each written low byte first.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
    }
    return out;
}

std::string DigestHasher::FinishText() { return DigestToText(Finish()); }

// Each byte becomes its high nibble followed by its low one, e.g. 0xA5 gives "a5".
std::string DigestToText(const std::array<std::uint8_t, 16>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

std::string DigestText(ByteSpan bytes) {
    DigestHasher hasher;
    hasher.Update(bytes);
    return hasher.FinishText();
}

// A read shorter than a chunk ends the loop, whether it was caused by end of file or by an error;
// ferror then tells which. An empty file hashes as empty input. A file whose size is an exact
// multiple of the chunk size ends on a final read of zero bytes, which Update ignores.
std::optional<std::string> DigestFileText(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    // The stream's own buffer would only add a copy: every read is a whole chunk.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // The chunk lives on the heap, and unique_ptr frees it on every return.
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kDigestChunkSize]);
    DigestHasher hasher;
    for (;;) {
        std::size_t got = std::fread(chunk.get(), 1, kDigestChunkSize, file.get());
        hasher.Update(ByteSpan(chunk.get(), got));
        if (got < kDigestChunkSize) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return hasher.FinishText();
}

}  // namespace qorvex::support
