// SHA-256 on Windows: CNG (bcrypt.dll).
#include "platform/sha256.h"

#include <limits>
#include <stdexcept>

#include <windows.h>

#include <bcrypt.h>

namespace platform {

namespace {

// One provider for the program's life; hashes made from it may run on any
// thread at once.
BCRYPT_ALG_HANDLE sha256_provider()
{
    // The static is set by the first caller, and other threads arriving meanwhile wait for it. A
    // failed open is kept as well: the handle stays null, so each later Sha256 constructor throws
    // instead of trying again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            handle = nullptr;
        return handle;
    }();
    return provider;
}

void check(NTSTATUS status)
{
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error("SHA-256: CNG failed");
}

}

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    QByteArray digest; // once finished
    // Also runs when the constructor throws after state_ was made; hash is still null if CNG
    // created nothing.
    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Sha256::Sha256()
    : state_(std::make_unique<State>())
{
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider)
        throw std::runtime_error("SHA-256: CNG failed");
    // The hash object's memory is CNG's own.
    check(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    qsizetype left = data.size();
    // CNG takes a 32-bit length, so longer data goes in pieces: 5368709120 bytes become 4294967295
    // and then 1073741825. An empty view never enters the loop.
    while (left > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<qsizetype>(left, std::numeric_limits<ULONG>::max()));
        check(BCryptHashData(state_->hash, p, piece, 0));
        p += piece;
        left -= piece;
    }
}

QByteArray Sha256::hex_result()
{
    // A CNG hash can be finished only once, so the 32 bytes are kept as 64 hex digits and later
    // calls return those.
    if (state_->digest.isEmpty()) {
        UCHAR digest[32];
        check(BCryptFinishHash(state_->hash, digest, sizeof digest, 0));
        state_->digest = QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
    }
    return state_->digest;
}

}
