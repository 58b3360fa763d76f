#include "platform/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace hm::platform {

// One BCrypt hash object. BCrypt reports failures only for misuse or an
// exhausted system, which the digest cannot turn into a wrong answer: it
// stops with an exception that the command layer reports.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;

    State()
    {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            throw std::runtime_error("SHA-256 is not available from BCrypt");
        DWORD object_size = 0, written = 0;
        if (!BCRYPT_SUCCESS(::BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &written, 0))) {
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
            throw std::runtime_error("BCrypt did not give the SHA-256 object size");
        }
        object.resize(object_size);
        if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, object.data(), object_size, nullptr, 0, 0))) {
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
            throw std::runtime_error("BCrypt could not start a SHA-256 digest");
        }
    }
    ~State()
    {
        if (hash)
            ::BCryptDestroyHash(hash);
        if (algorithm)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        ULONG chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
        auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
        if (!BCRYPT_SUCCESS(::BCryptHashData(m_state->hash, data, chunk, 0)))
            throw std::runtime_error("BCrypt could not hash the data");
        bytes = bytes.subspan(chunk);
    }
}

Sha256::Digest Sha256::finish()
{
    Digest digest {};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("BCrypt could not finish the digest");
    return digest;
}

}
