// SHA-256 on Linux: OpenSSL's libcrypto, which ClamAV links as well.
#include "platform/sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace platform {

namespace {

// Fetched once: an implicit fetch would look the algorithm up at every start.
const EVP_MD* sha256_md()
{
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void check(int result)
{
    if (result != 1)
        throw std::runtime_error("SHA-256: libcrypto failed");
}

}

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    QByteArray digest; // once finished
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : state_(std::make_unique<State>())
{
    const EVP_MD* md = sha256_md();
    state_->context = EVP_MD_CTX_new();
    if (!md || !state_->context)
        throw std::runtime_error("SHA-256: libcrypto failed");
    check(EVP_DigestInit_ex(state_->context, md, nullptr));
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    if (!data.isEmpty()) // an empty view may have no data pointer at all
        check(EVP_DigestUpdate(state_->context, data.data(), static_cast<size_t>(data.size())));
}

QByteArray Sha256::hex_result()
{
    if (state_->digest.isEmpty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        check(EVP_DigestFinal_ex(state_->context, digest, &size));
        state_->digest = QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    }
    return state_->digest;
}

}
