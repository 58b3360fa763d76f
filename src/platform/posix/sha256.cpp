#include "platform/sha256.hpp"

// OpenSSL's digest-only interface: with libcrypto linked statically it brings
// in just SHA-256 and the processor dispatch (SHA extensions or vector code),
// where EVP would bring in the provider machinery and most of the library.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace hm::platform {

struct Sha256::State {
    SHA256_CTX ctx;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    SHA256_Init(&m_state->ctx);
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes)
{
    SHA256_Update(&m_state->ctx, bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish()
{
    Digest digest {};
    SHA256_Final(digest.data(), &m_state->ctx);
    return digest;
}

}
