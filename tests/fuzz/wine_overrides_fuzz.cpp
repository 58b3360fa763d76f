// Feeds arbitrary bytes to the readers of Wine's DLL overrides and of Steam
// launch options, and to the user.reg edit. Besides crashes it checks the
// edit's promises on any registry text: the result reads back as preferring
// the native winhttp.dll, a second edit changes nothing, and the edit either
// adds text at one place or replaces exactly the data of a winhttp value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proton/launch_options.hpp"
#include "proton/wine_overrides.hpp"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool spans(const std::optional<hm::DllOverrideValue>& value, const hm::TextEdit& edit)
{
    return value && value->data_begin == edit.begin && value->data_end == edit.end;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    (void)hm::launch_options_env(input, "WINEDLLOVERRIDES");
    (void)hm::env_dll_override(input, "winhttp");
    if (auto order = hm::registry_dll_override(input, "winhttp"))
        (void)hm::prefers_native(*order);

    // Most inputs are made registry files, so the edit is reached.
    const std::string text = std::string(hm::wine_registry_signature) + "\n" + std::string(input);
    auto edit = hm::dll_override_edit(text, "winhttp", "native,builtin", 1797203974);
    check(edit.has_value());
    check(edit->begin <= edit->end && edit->end <= text.size());
    if (edit->begin != edit->end) {
        const auto registry = hm::game_dll_overrides(text, "winhttp");
        check(spans(registry.app_starred, *edit) || spans(registry.global_starred, *edit)
            || spans(registry.app_plain, *edit) || spans(registry.global_plain, *edit));
    }
    auto edited = hm::with_dll_override(text, "winhttp", "native,builtin", 1797203974);
    check(edited.has_value());
    check(*edited == text.substr(0, edit->begin) + edit->replacement + text.substr(edit->end));
    auto order = hm::registry_dll_override(*edited, "winhttp");
    check(order && *order == "native,builtin");
    auto again = hm::with_dll_override(*edited, "winhttp", "native,builtin", 1797203974);
    check(again && *again == *edited);
    return 0;
}
