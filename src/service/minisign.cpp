#include "service/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace hm {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Every call may be the process's first use of libsodium; later calls only
// return at once.
bool sodium_ready()
{
    return sodium_init() >= 0;
}

// Decodes standard base64 that must fill exactly `size` bytes, with nothing
// left over.
template<std::size_t size>
std::optional<std::array<std::uint8_t, size>> decode_exact(std::string_view text)
{
    std::array<std::uint8_t, size + 3> bytes {};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size() || length != size)
        return std::nullopt;
    std::array<std::uint8_t, size> out {};
    std::copy_n(bytes.begin(), size, out.begin());
    return out;
}

// Splits off one line, "\n" or "\r\n" ended, or the rest of the text.
std::string_view next_line(std::string_view& text)
{
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

}

std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view base64_line)
{
    if (!sodium_ready())
        return std::nullopt;
    auto bytes = decode_exact<42>(base64_line);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text)
{
    if (!sodium_ready())
        return std::unexpected("the signature library could not start");
    std::string_view rest = text;
    const std::string_view untrusted = next_line(rest);
    const std::string_view signature_line = next_line(rest);
    const std::string_view trusted = next_line(rest);
    const std::string_view global_line = next_line(rest);
    if (!rest.empty())
        return std::unexpected("it has more than four lines");
    if (!untrusted.starts_with(untrusted_prefix))
        return std::unexpected("its first line is not an untrusted comment");
    if (!trusted.starts_with(trusted_prefix))
        return std::unexpected("its third line is not a trusted comment");

    auto signature_bytes = decode_exact<74>(signature_line);
    if (!signature_bytes)
        return std::unexpected("its signature line is not a signature");
    MinisignSignature signature;
    const std::uint8_t first = (*signature_bytes)[0], second = (*signature_bytes)[1];
    if (first == 'E' && second == 'D')
        signature.algorithm = MinisignAlgorithm::prehashed;
    else if (first == 'E' && second == 'd')
        signature.algorithm = MinisignAlgorithm::legacy;
    else
        return std::unexpected("its signature is not Ed25519");
    std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());

    auto global = decode_exact<64>(global_line);
    if (!global)
        return std::unexpected("its last line is not a signature");
    signature.global_signature = *global;
    signature.trusted_comment = std::string(trusted.substr(trusted_prefix.size()));
    return signature;
}

bool trusted_comment_verifies(const MinisignSignature& signature, const MinisignPublicKey& key)
{
    if (!sodium_ready())
        return false;
    std::vector<std::uint8_t> signed_bytes(signature.signature.begin(), signature.signature.end());
    signed_bytes.insert(signed_bytes.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), signed_bytes.data(), signed_bytes.size(),
               key.key.data())
        == 0;
}

struct MinisignFileCheck::State {
    crypto_generichash_state digest;
    std::vector<std::uint8_t> message;
};

MinisignFileCheck::MinisignFileCheck(MinisignAlgorithm algorithm)
    : m_algorithm(algorithm)
    , m_state(std::make_unique<State>())
{
    (void)sodium_ready();
    if (m_algorithm == MinisignAlgorithm::prehashed)
        crypto_generichash_init(&m_state->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignFileCheck::~MinisignFileCheck() = default;

void MinisignFileCheck::update(const std::uint8_t* data, std::size_t size)
{
    if (m_algorithm == MinisignAlgorithm::prehashed)
        crypto_generichash_update(&m_state->digest, data, size);
    else
        m_state->message.insert(m_state->message.end(), data, data + size);
}

bool MinisignFileCheck::verifies(const MinisignSignature& signature, const MinisignPublicKey& key)
{
    if (signature.algorithm != m_algorithm || signature.key_id != key.key_id || !sodium_ready())
        return false;
    if (m_algorithm == MinisignAlgorithm::prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash_final(&m_state->digest, digest.data(), digest.size());
        return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data())
            == 0;
    }
    return crypto_sign_verify_detached(signature.signature.data(), m_state->message.data(), m_state->message.size(),
               key.key.data())
        == 0;
}

}
