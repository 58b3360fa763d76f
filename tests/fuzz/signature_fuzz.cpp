// Feeds arbitrary bytes to the reader of ".minisig" files, which the service
// (or whoever took it over) hands to the companion. Reading must never
// crash; what reads must keep to the format's sizes, and checking it against
// a key and a file must only ever answer no.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/minisign.hpp"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto signature = hm::read_minisign_signature(text);
    if (!signature) {
        require(!signature.error().empty());
        return 0;
    }
    require(signature->trusted_comment.find('\n') == std::string::npos);
    require(signature->trusted_comment.size() < size);

    // A key that signed nothing here: a signature that reads still fails.
    hm::MinisignPublicKey key;
    key.key_id = signature->key_id;
    key.key.fill(0x42);
    require(!hm::trusted_comment_verifies(*signature, key));
    hm::MinisignFileCheck check(signature->algorithm);
    check.update(data, size);
    require(!check.verifies(*signature, key));
    return 0;
}
