#include "app/run.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "commands/app_config.hpp"
#include "platform/dll_search.hpp"
#include "platform/paths.hpp"
#include "shell/embedded_page.hpp"
#include "shell/shell.hpp"
#include "update/packaging.hpp"

namespace hm {

namespace {

int fail(const CompanionLog& log, std::string_view reason)
{
    log.write("start failed: " + std::string(reason));
    std::string line = "error while running ";
    line += app_config::product_name;
    line += ": ";
    line += reason;
    shell::report_start_failure(line);
    return 1;
}

shell::StartMode start_mode(int argc, char** argv)
{
    if (!shell::automation_supported())
        return shell::StartMode::Normal;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation")
            return shell::StartMode::Automation;
    }
    return shell::StartMode::Normal;
}

std::optional<std::uint64_t> positive_env(std::string_view name)
{
    auto text = platform::env(name);
    if (!text)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value == 0)
        return std::nullopt;
    return value;
}

// Tests shorten the page's refresh periods; a normal start never does.
std::optional<shell::RefreshIntervals> test_refresh_intervals(shell::StartMode mode)
{
    if (mode != shell::StartMode::Automation)
        return std::nullopt;
    auto status = positive_env("HOLLOWMERE_TEST_STATUS_MS");
    auto latest = positive_env("HOLLOWMERE_TEST_LATEST_MS");
    if (!status && !latest)
        return std::nullopt;
    shell::RefreshIntervals intervals;
    if (status)
        intervals.status_ms = *status;
    if (latest)
        intervals.latest_ms = *latest;
    return intervals;
}

}

int run(int argc, char** argv)
{
    platform::load_libraries_from_the_system_folder_only();
    shell::StartMode mode = start_mode(argc, argv);

    AppState state;
    init_app_state(state);
    start_companion_log(state, app_config::product_name);

    // The toolkit brings the native dialogs with it.
    auto backend = shell::make_backend();
    if (!backend)
        return fail(state.log, backend.error());
    CommandTable table = make_command_table();
    ServiceConfig service = ServiceConfig::compiled_in();

    // Built apart from the rest: inside one aggregate with the members after
    // it, mingw's GCC 12 wrongly warns that the icon list may be destroyed
    // uninitialised. Can go back inside once the Windows build uses a newer
    // GCC.
    shell::WindowSpec window {
        .label = "main",
        .title = std::string(app_config::product_name),
        .width = app_config::window_width,
        .height = app_config::window_height,
        .background = { 0x1b, 0x0f, 0x2a },
        .icon_pngs = { shell::embedded_icon_pngs().begin(), shell::embedded_icon_pngs().end() },
    };
    shell::ShellConfig config {
        .window = std::move(window),
        .page = shell::PageAssets(shell::embedded_page_files()),
        .app = {
            .version = std::string(app_config::version),
            .service_base = service.base,
            .service_host = service.host(),
            .packaged = running_copy_installed_by_package_manager(),
            .refresh_intervals = test_refresh_intervals(mode),
            .releases_signed = service.requires_signatures(),
        },
        .mode = mode,
        .app_id = std::string(app_config::app_id),
    };

    shell::Shell app(std::move(*backend), table, state, service);
    if (auto opened = app.open(config); !opened)
        return fail(state.log, opened.error());
    int status = app.run();
    state.log.write("exit: status " + std::to_string(status));
    return status;
}

}
