// Feeds arbitrary bytes to the strict JSON reader and the three service
// record readers. A reply may be anything the network hands over: reading it
// must never crash, and whatever reads must serialise back without throwing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/command_table.hpp"
#include "json/strict_json.hpp"
#include "service/latest_mod.hpp"
#include "service/server_status.hpp"
#include "update/latest_app.hpp"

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
    auto document = hm::json::parse(text);
    if (!document) {
        // Every failure points inside the text (or just past its end).
        require(document.error().at.line >= 1 && document.error().at.column >= 1);
        require(!document.error().describe().empty());
        return 0;
    }

    if (auto status = hm::read_server_status(*document)) {
        auto out = status->to_json();
        require(out.size() == 12);
        require(out["timeOfDay"].is_null() || std::isfinite(out["timeOfDay"].get<double>()));
        (void)hm::to_wire(out);
    } else {
        require(!status.error().describe().empty());
    }

    if (auto mod = hm::read_latest_mod(*document)) {
        auto out = mod->to_json();
        require(out.size() == 5);
        (void)out.dump();
        (void)hm::is_valid_version(mod->version);
    }

    if (auto app = hm::read_latest_app(*document)) {
        if (hm::is_published(*app))
            require(hm::is_valid_version(app->version) && app->size > 0);
        (void)hm::is_newer("1.0.3", app->version);
    }
    return 0;
}
