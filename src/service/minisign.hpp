#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

// The two signatures minisign makes over a file: Ed25519 over the BLAKE2b-512
// digest of the file (its default), or over the file itself (its legacy form).
enum class MinisignAlgorithm { prehashed, legacy };

using MinisignKeyId = std::array<std::uint8_t, 8>;

// One public key from a minisign ".pub" file: its id and its Ed25519 key.
struct MinisignPublicKey {
    MinisignKeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

// A detached ".minisig" file as read, nothing verified yet.
struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed;
    MinisignKeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// Reads the base64 line of a public key (what follows the untrusted comment
// in a ".pub" file); nothing when it is not an Ed25519 key in that form.
std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view base64_line);

// Reads a signature file: an untrusted comment line, the signature line, the
// trusted comment line and the global signature line, "\n" or "\r\n" after
// each (the last may have none). The error is a short phrase for messages.
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text);

// Whether the global signature covers the signature and the trusted comment.
bool trusted_comment_verifies(const MinisignSignature& signature, const MinisignPublicKey& key);

// Feeds a file to the check of its signature piece by piece: the prehashed
// form keeps only a digest state, the legacy form needs the whole file (an
// Ed25519 signature over the message itself cannot be checked in pieces).
class MinisignFileCheck {
public:
    explicit MinisignFileCheck(MinisignAlgorithm algorithm);
    ~MinisignFileCheck();
    MinisignFileCheck(const MinisignFileCheck&) = delete;
    MinisignFileCheck& operator=(const MinisignFileCheck&) = delete;

    void update(const std::uint8_t* data, std::size_t size);
    // Whether the signature is over what was fed, by the key. Call once.
    bool verifies(const MinisignSignature& signature, const MinisignPublicKey& key);

private:
    struct State;
    MinisignAlgorithm m_algorithm;
    std::unique_ptr<State> m_state;
};

}
