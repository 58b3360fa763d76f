#include "steam/mount_points.hpp"

#include <algorithm>

namespace hm {

namespace {

// The mount table writes space, tab, line feed and backslash as a backslash
// and three octal digits.
std::string unescape_mount_field(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool is_under(std::string_view path, std::string_view base)
{
    return path == base || (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/');
}

}

std::vector<std::string> removable_mount_points(std::string_view mount_table)
{
    std::vector<std::string> points;
    while (!mount_table.empty()) {
        auto end = mount_table.find('\n');
        std::string_view line = mount_table.substr(0, end);
        mount_table = end == std::string_view::npos ? std::string_view {} : mount_table.substr(end + 1);

        // Fields: device, mount point, type, options, ...
        auto first_space = line.find(' ');
        if (first_space == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(first_space + 1);
        std::string point = unescape_mount_field(rest.substr(0, rest.find(' ')));
        if (is_under(point, "/mnt") || is_under(point, "/media") || is_under(point, "/run/media"))
            points.push_back(std::move(point));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}
