#include "platform/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace hm::platform {

namespace {

// bcrypt.dll is not one of the DLLs Windows always takes from System32 (the
// KnownDLLs), so an import of it would be looked for beside the executable
// first. It is loaded from System32 by name instead, the first time a digest
// is made; the functions stay valid until the process ends.
struct Bcrypt {
    decltype(&::BCryptOpenAlgorithmProvider) open_algorithm_provider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close_algorithm_provider = nullptr;
    decltype(&::BCryptGetProperty) get_property = nullptr;
    decltype(&::BCryptCreateHash) create_hash = nullptr;
    decltype(&::BCryptHashData) hash_data = nullptr;
    decltype(&::BCryptFinishHash) finish_hash = nullptr;
    decltype(&::BCryptDestroyHash) destroy_hash = nullptr;

    bool complete() const
    {
        return open_algorithm_provider && close_algorithm_provider && get_property && create_hash && hash_data
            && finish_hash && destroy_hash;
    }
};

template <typename Function>
void look_up(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const Bcrypt& bcrypt()
{
    static const Bcrypt functions = [] {
        Bcrypt found;
        HMODULE module = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return found;
        look_up(module, "BCryptOpenAlgorithmProvider", found.open_algorithm_provider);
        look_up(module, "BCryptCloseAlgorithmProvider", found.close_algorithm_provider);
        look_up(module, "BCryptGetProperty", found.get_property);
        look_up(module, "BCryptCreateHash", found.create_hash);
        look_up(module, "BCryptHashData", found.hash_data);
        look_up(module, "BCryptFinishHash", found.finish_hash);
        look_up(module, "BCryptDestroyHash", found.destroy_hash);
        return found;
    }();
    return functions;
}

}

// One BCrypt hash object. BCrypt reports failures only for misuse or an
// exhausted system, which the digest cannot turn into a wrong answer: it
// stops with an exception that the command layer reports.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;

    State()
    {
        const Bcrypt& api = bcrypt();
        if (!api.complete())
            throw std::runtime_error("SHA-256 is not available: bcrypt.dll could not be loaded from System32");
        if (!BCRYPT_SUCCESS(api.open_algorithm_provider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            throw std::runtime_error("SHA-256 is not available from BCrypt");
        DWORD object_size = 0, written = 0;
        if (!BCRYPT_SUCCESS(api.get_property(algorithm, BCRYPT_OBJECT_LENGTH,
                reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &written, 0))) {
            api.close_algorithm_provider(algorithm, 0);
            throw std::runtime_error("BCrypt did not give the SHA-256 object size");
        }
        object.resize(object_size);
        if (!BCRYPT_SUCCESS(api.create_hash(algorithm, &hash, object.data(), object_size, nullptr, 0, 0))) {
            api.close_algorithm_provider(algorithm, 0);
            throw std::runtime_error("BCrypt could not start a SHA-256 digest");
        }
    }
    ~State()
    {
        if (hash)
            bcrypt().destroy_hash(hash);
        if (algorithm)
            bcrypt().close_algorithm_provider(algorithm, 0);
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
        if (!BCRYPT_SUCCESS(bcrypt().hash_data(m_state->hash, data, chunk, 0)))
            throw std::runtime_error("BCrypt could not hash the data");
        bytes = bytes.subspan(chunk);
    }
}

Sha256::Digest Sha256::finish()
{
    Digest digest {};
    if (!BCRYPT_SUCCESS(bcrypt().finish_hash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("BCrypt could not finish the digest");
    return digest;
}

}
