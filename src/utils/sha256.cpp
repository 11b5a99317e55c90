/*
 * Computes SHA-256 with one of two engines, chosen when the object is constructed: the x86 SHA
 * instructions when the processor has them, otherwise QCryptographicHash. On the fast path add()
 * compresses whole 64-byte blocks straight from the input and keeps the remainder in pending_, and
 * hex_result() pads that remainder and compresses it last. The portable path hands both steps to
 * Qt and leaves the block state unused.
 */
#include "utils/sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TALVIK_SHA_X86 1
#endif

namespace {

// Read when a hasher is constructed, so a change affects later objects and leaves existing ones on
// their engine.
std::atomic<bool> portable_forced{false};

constexpr std::uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef TALVIK_SHA_X86
// The 16-byte alignment is required by _mm_load_si128 below, which faults on an unaligned address.
// Group g uses the four constants from K[4 * g].
alignas(16) constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// SSSE3 and SSE4.1 are checked along with the SHA bit because compress_sha also uses their byte
// shuffle, align and blend instructions.
bool cpu_has_sha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// The 64 rounds over `count` blocks of 64 bytes with the SHA extensions.
// The state is held as ABEF and CDGH, as the instructions want it; each
// group of four rounds extends the message schedule for the groups ahead.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha(std::uint32_t state[8], const unsigned char* data,
                                                                std::size_t count)
{
    // SHA-256 reads its words big-endian, so this mask reverses the bytes within each 32-bit lane:
    // the bytes 61 62 63 80 become the word 0x61626380.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; count > 0; --count, data += 64) {
        // The state before the block is kept because SHA-256 adds it to the result of the rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // `w` is a ring of four vectors holding the latest 16 schedule words. Words 16 to 19
            // show the cycle: group 1 starts them in w[0] with msg1, group 3 finishes them with
            // msg2, and group 4 uses them. The bounds on g stop this once the words of group 15
            // are made.
            __m128i& cur = w[g & 3];
            __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (g >= 3 && g < 15) {
                __m128i& next = w[(g + 1) & 3];
                // This must come before the msg1 step at the end of the loop body, which
                // overwrites the same w[(g + 3) & 3] that is read here.
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            // One rnds2 does two rounds from the low two words, so the high two are moved down for
            // the second pair, with the two state halves swapping roles.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (g >= 1 && g < 13) {
                __m128i& prev = w[(g + 3) & 3];
                prev = _mm_sha256msg1_epu32(prev, cur);
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif

bool processor_has_sha()
{
#ifdef TALVIK_SHA_X86
    // Detection runs once, on first use; the initialization of a local static is thread-safe.
    static const bool has = cpu_has_sha();
    return has;
#else
    return false;
#endif
}

} // namespace

Sha256::Sha256() : fast_(processor_has_sha() && !portable_forced.load()), portable_(QCryptographicHash::Sha256)
{
    std::memcpy(state_.data(), INITIAL, sizeof INITIAL);
}

bool Sha256::accelerated()
{
    return processor_has_sha() && !portable_forced.load();
}

void Sha256::use_portable_for_tests(bool portable)
{
    portable_forced.store(portable);
}

// Reached only when fast_ is set, which cannot happen in a build without the x86 code, so the
// empty branch there is never run.
void Sha256::compress(const unsigned char* blocks, std::size_t count)
{
#ifdef TALVIK_SHA_X86
    compress_sha(state_.data(), blocks, count);
#else
    (void)blocks;
    (void)count;
#endif
}

void Sha256::add(QByteArrayView data)
{
    if (!fast_) {
        portable_.addData(data);
        return;
    }
    if (data.isEmpty())
        return; // an empty view may have no data pointer at all
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = static_cast<std::size_t>(data.size());
    total_ += n;
    // With 40 bytes pending and 100 arriving, 24 complete the pending block, one block is
    // compressed directly from the input and 12 bytes stay pending.
    if (pending_size_ > 0) {
        const std::size_t take = std::min(n, pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        n -= take;
        // Without this return, the code at the end would reset pending_size_ to the zero bytes
        // left and lose what was gathered.
        if (pending_size_ < pending_.size())
            return;
        compress(pending_.data(), 1);
        pending_size_ = 0;
    }
    if (n >= 64) {
        compress(p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    std::memcpy(pending_.data(), p, n);
    pending_size_ = n;
}

// Call this once, after the last add(): the fast path compresses the padding into state_ itself,
// so the object cannot go on with the same message.
QByteArray Sha256::hex_result()
{
    if (!fast_)
        return portable_.result().toHex();
    // Padding: a one bit, zeros, and the length in bits, big-endian.
    const std::uint64_t bits = total_ * 8;
    unsigned char tail[128] = {};
    std::memcpy(tail, pending_.data(), pending_size_);
    tail[pending_size_] = 0x80;
    // The marker byte and the 8-byte length must fit after the pending bytes: 55 pending make
    // exactly 64 and one block, 56 need a second.
    const std::size_t blocks = pending_size_ + 1 + 8 <= 64 ? 1 : 2;
    // The lowest byte goes last: a 3-byte message has 24 bits, so the final byte is 0x18.
    for (int i = 0; i < 8; ++i)
        tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(tail, blocks);
    pending_size_ = 0;
    QByteArray digest(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<char>(state_[i] >> (24 - 8 * j));
    return digest.toHex();
}
