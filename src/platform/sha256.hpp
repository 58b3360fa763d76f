#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hm::platform {

// An incremental SHA-256 digest (FIPS 180-4), at the processor's hashing
// speed where the system library provides it.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    // Ends the digest; the object must not be used afterwards.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
