#include "commands/progress_log.hpp"

#include "commands/app_handle.hpp"

namespace hm {

void log_line(AppHandle& app, std::string_view line) noexcept
{
    try {
        app.emit(log_event, Json(std::string(line)));
    } catch (...) {
        // A line that cannot be delivered must not change the operation.
    }
}

}
