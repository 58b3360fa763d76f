#include "game/folder_paths.hpp"
#include "platform/path_text.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace hm {

namespace fs = std::filesystem;

std::optional<fs::path> safe_relative_path(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos || text.find(':') != std::string_view::npos)
        return std::nullopt;
    std::string slashed(text);
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    if (slashed.starts_with('/'))
        return std::nullopt;

    fs::path result;
    std::string_view rest = slashed;
    bool any = false;
    while (true) {
        auto end = rest.find('/');
        std::string_view component = rest.substr(0, end);
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".") {
            result /= platform::path_from_utf8(component);
            any = true;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (!any)
        return std::nullopt;
    return result;
}

namespace {

bool is_windows_device_name(std::string_view component)
{
    // Windows looks at the part before the first dot, spaces at its end
    // dropped: "nul.txt" and "COM1 .dll" are devices too.
    std::string_view base = component.substr(0, component.find('.'));
    while (base.ends_with(' '))
        base.remove_suffix(1);
    const std::string lowered = text::ascii_lower(base);
    for (std::string_view device : { "con", "prn", "aux", "nul" })
        if (lowered == device)
            return true;
    if (!lowered.starts_with("com") && !lowered.starts_with("lpt"))
        return false;
    std::string_view number = std::string_view(lowered).substr(3);
    // A digit, or superscript one, two or three (in UTF-8).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9"
        || number == "\xc2\xb2" || number == "\xc2\xb3";
}

}

bool windows_keeps_name(std::string_view component)
{
    if (component.empty() || component.ends_with('.') || component.ends_with(' '))
        return false;
    for (char c : component) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    }
    return !is_windows_device_name(component);
}

bool looks_like_short_name(std::string_view component)
{
    const auto dot = component.rfind('.');
    const std::string_view stem = component.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view {} : component.substr(dot + 1);
    // Characters, not bytes: a short name may hold letters beyond ASCII.
    auto characters = [](std::string_view text) {
        return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    };
    if (stem.empty() || characters(stem) > 8 || characters(extension) > 3)
        return false;
    const auto tilde = stem.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 == stem.size())
        return false;
    return std::ranges::all_of(stem.substr(tilde + 1), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, SystemError> remove_path(const fs::path& path)
{
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    // A missing path, or one below a file, has nothing to remove.
    if (status.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return std::unexpected(SystemError::from_error_code(ec));
    if (fs::is_directory(status))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec)
        return std::unexpected(SystemError::from_error_code(ec));
    return {};
}

fs::path backup_path(const fs::path& path)
{
    return path.parent_path() / (path.filename() += ".hollowmere-old");
}

CommandError add_write_access_hint(CommandError error, const fs::path& game_dir)
{
    if (error.kind() != ErrorKind::Io || !error.system_error().permission_denied)
        return error;
    return error.with_context(error.detail() + " (no write access to " + game_dir.string()
        + "; close the game and try again, or run the companion as administrator)");
}

}
