#include "modpack/archive_install.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "commands/cancel_switch.hpp"
#include "commands/progress_log.hpp"
#include "commands/step_progress.hpp"
#include "errors/try.hpp"
#include "game/folder_paths.hpp"
#include "game/inspection.hpp"
#include "modpack/unpacking.hpp"
#include "modpack/zip_reader.hpp"
#include "platform/durable_files.hpp"
#include "platform/fs.hpp"
#include "platform/input_file.hpp"
#include "platform/name_case.hpp"
#include "platform/path_text.hpp"
#include "service/latest_mod.hpp"
#include "text/text.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// The companion's own working names (the staging folder, backups) contain
// it; Windows compares names without regard to letter case.
constexpr std::string_view reserved_name = ".hollowmere";
constexpr std::string_view version_file_name = "hollowmere-version.txt";
const Components main_plugin = { "BepInEx", "plugins", "Cryptlink", "Cryptlink.dll" };

struct ExtractionRecord {
    Components destination;
    std::uint64_t index;
    std::uint64_t declared_size;
};

struct SwappedItem {
    fs::path live;
    bool had_old;
};

// Names in the archive are UTF-8; a plain string would be read in the
// system's code page on Windows.
fs::path join(const Components& components)
{
    fs::path out;
    for (const auto& c : components)
        out /= platform::path_from_utf8(c);
    return out;
}

std::string slash_joined(const Components& components)
{
    std::string out;
    for (const auto& c : components) {
        if (!out.empty())
            out += '/';
        out += c;
    }
    return out;
}

Components components_of(const fs::path& relative)
{
    Components out;
    for (const auto& c : relative)
        out.push_back(c.string());
    return out;
}

bool exists_itself(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool contains_reserved_name(const std::string& component)
{
    return text::ascii_lower(component).find(reserved_name) != std::string::npos;
}

// Windows reads names that differ only in letter case as one name, so the
// archive must spell each folder and file of the destinations one way: two
// items that Linux keeps apart would be one item on Windows, and swapping
// the second would throw away the first one's backup. Notes the spellings
// of a destination; tells the clash with an earlier one, if any.
std::optional<std::string> spelled_two_ways(std::map<std::string, std::string>& spellings, const Components& destination)
{
    std::string spelled;
    for (const auto& component : destination) {
        if (!spelled.empty())
            spelled += '/';
        spelled += component;
        auto [earlier, added] = spellings.try_emplace(platform::windows_name_fold(spelled), spelled);
        if (!added && earlier->second != spelled)
            return spelled + " and " + earlier->second + " are one name on Windows";
    }
    return std::nullopt;
}

// The item a destination belongs to: a plug-in's files travel as one
// folder; anything else is its own item.
Components item_of(const Components& destination)
{
    if (destination.size() >= 4 && text::ascii_lower(destination[1]) == "plugins")
        return Components(destination.begin(), destination.begin() + 3);
    return destination;
}

bool is_plugin_folder_item(const Components& item, const Components& destination)
{
    return item.size() < destination.size();
}

// The mod's own items directly in the plug-in folder: its folders and its
// loose DLLs, which a release may reshape as it likes.
bool is_mods_own_item(const Components& item)
{
    if (item.size() != 3 || text::ascii_lower(item[1]) != "plugins")
        return false;
    const fs::path name = join({ item[2] });
    // A loose file of the mod's, or something inside a folder of the mod's.
    return is_mod_item(name) || is_mod_item(name / "file");
}

enum class Found { nothing, folder, other };

// What the player sees at the place: a link counts as what it leads to.
Found found_at(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return Found::nothing;
    return fs::is_directory(status) ? Found::folder : Found::other;
}

// An item must not change what kind of thing stands at a place of the
// player's: a file put where the player has a folder (BepInEx/config) would
// throw the whole folder away with the backup, a plug-in folder put where
// the player has a file would do the same to the file, and a file of the
// player's cannot hold the item's folders. Tells the clash, if any.
std::optional<std::string> changes_kind_of(const fs::path& game_dir, const Components& item, bool item_is_folder)
{
    fs::path live = game_dir;
    for (std::size_t i = 0; i < item.size(); ++i) {
        live /= join({ item[i] });
        const Found found = found_at(live);
        if (found == Found::nothing)
            return std::nullopt;
        const bool is_item = i + 1 == item.size();
        if (is_item && is_mods_own_item(item))
            return std::nullopt;
        if (found == Found::other && !is_item)
            return "it would need a folder where the file " + live.string() + " is";
        if (found == Found::other && item_is_folder)
            return "it would replace the file " + live.string() + " with a folder";
        if (found == Found::folder && is_item && !item_is_folder)
            return "it would replace the folder " + live.string() + " with a file";
    }
    return std::nullopt;
}

// Checks every entry before anything is written and lists the files to
// unpack, in archive order.
std::expected<std::vector<ExtractionRecord>, CommandError> select_entries(ZipArchive& zip, const fs::path& game_dir)
{
    std::vector<ExtractionRecord> list;
    std::map<std::string, std::string> spellings;
    std::set<Components> items_checked;
    bool main_plugin_found = false;
    const std::uint64_t count = zip.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto header = zip.entry(i);
        if (!header)
            return std::unexpected(CommandError::zip("reading zip entry " + std::to_string(i), header.error()));
        const std::string& raw = header->name;
        bool is_folder = raw.ends_with('/') || raw.ends_with('\\');
        std::string_view trimmed = raw;
        while (trimmed.ends_with('/') || trimmed.ends_with('\\'))
            trimmed.remove_suffix(1);

        // Every name is checked, also those skipped below.
        auto relative = safe_relative_path(trimmed);
        if (!relative)
            return std::unexpected(CommandError::unsafe_archive_path(std::string(trimmed)));
        Components parts = components_of(*relative);
        if (is_folder || text::ascii_lower(parts.front()) != "bepinex")
            continue;
        if (parts.size() == 1 || text::ascii_lower(parts[1]) == "core")
            return std::unexpected(
                CommandError::unsafe_archive_path(raw + " (the download must not replace BepInEx itself)"));
        if (!std::ranges::all_of(parts, windows_keeps_name))
            return std::unexpected(
                CommandError::unsafe_archive_path(raw + " (Windows would not store this name as written)"));
        if (std::ranges::any_of(parts, looks_like_short_name))
            return std::unexpected(
                CommandError::unsafe_archive_path(raw + " (Windows may read this name as another entry's short name)"));
        // Also inside a name: Cryptlink.hollowmere-old would be taken for a
        // backup and deleted after the installation.
        if (std::ranges::any_of(parts, contains_reserved_name))
            return std::unexpected(CommandError::unsafe_archive_path(raw));

        parts.front() = "BepInEx";
        if (auto clash = spelled_two_ways(spellings, parts))
            return std::unexpected(CommandError::unsafe_archive_path(raw + " (" + *clash + ")"));
        if (Components item = item_of(parts); !items_checked.contains(item)) {
            if (auto clash = changes_kind_of(game_dir, item, is_plugin_folder_item(item, parts)))
                return std::unexpected(CommandError::unsafe_archive_path(raw + " (" + *clash + ")"));
            items_checked.insert(std::move(item));
        }
        if (parts == main_plugin)
            main_plugin_found = true;
        list.push_back(ExtractionRecord { .destination = std::move(parts), .index = i, .declared_size = header->size });
    }
    if (!main_plugin_found)
        return std::unexpected(CommandError::bad_download(slash_joined(main_plugin) + " is not in the download"));
    return list;
}

// What the archive says its files hold once unpacked: the unpacking's total.
// The reader gives no entry more than its declared size, so this is also
// the most the staged files can take.
std::uint64_t declared_total(const std::vector<ExtractionRecord>& list)
{
    std::uint64_t total = 0;
    for (const auto& record : list)
        total = record.declared_size > UINT64_MAX - total ? UINT64_MAX : total + record.declared_size;
    return total;
}

// Unpacking must not fill the player's disk.
std::expected<void, CommandError> check_free_space(const fs::path& game_dir, std::uint64_t needed)
{
    std::error_code ec;
    const fs::space_info space = fs::space(game_dir, ec);
    if (ec)
        return std::unexpected(
            CommandError::io("checking the free space for " + game_dir.string(), SystemError::from_error_code(ec)));
    if (needed > space.available)
        return std::unexpected(CommandError::io("unpacking into " + game_dir.string(),
            SystemError::custom("the files need " + std::to_string(needed) + " bytes, but only "
                + std::to_string(space.available) + " bytes are free")));
    return {};
}

CommandError flush_failed(const platform::FlushFailure& failure)
{
    return CommandError::io("flushing " + failure.path.string(), failure.error);
}

std::expected<void, CommandError> create_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(CommandError::io("creating " + folder.string(), SystemError::from_error_code(ec)));
    return {};
}

// The version file goes into the staging folder like an unpacked file and
// is flushed with them; nothing reads it before the swap.
std::expected<void, CommandError> stage_version_file(const fs::path& staging, std::string_view version,
    platform::DurableFiles& durable)
{
    const fs::path target = staging / "BepInEx" / "plugins" / "Cryptlink" / version_file_name;
    HM_TRY_VOID(create_folder(target.parent_path()));
    auto file = platform::OutputFile::create(target);
    if (!file)
        return std::unexpected(CommandError::io("creating " + target.string(), file.error()));
    const std::string content = std::string(version) + "\n";
    if (auto written = file->write_all(std::as_bytes(std::span(content))); !written)
        return std::unexpected(CommandError::io("writing " + target.string(), written.error()));
    if (auto added = durable.add(std::move(*file), target); !added)
        return std::unexpected(flush_failed(added.error()));
    return {};
}

std::vector<Components> items_of(const std::vector<ExtractionRecord>& list)
{
    std::vector<Components> items;
    for (const auto& record : list)
        items.push_back(item_of(record.destination));
    std::ranges::sort(items);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// Creates the missing folders above a path, oldest first, noting each one
// so that a roll-back can take them away again.
std::expected<void, CommandError> create_parent_folders(const fs::path& path, std::vector<fs::path>& created)
{
    const fs::path parent = path.parent_path();
    std::vector<fs::path> missing;
    for (fs::path p = parent; !p.empty() && !exists_itself(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        fs::create_directory(*it, ec);
        if (ec)
            return std::unexpected(CommandError::io("creating " + parent.string(), SystemError::from_error_code(ec)));
        created.push_back(*it);
    }
    return {};
}

class StagingCleanup {
public:
    explicit StagingCleanup(fs::path staging) : m_staging(std::move(staging)) {}
    ~StagingCleanup() { (void)remove_path(m_staging); }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;

private:
    fs::path m_staging;
};

struct Swap {
    const fs::path& game_dir;
    const fs::path& staging;
    AppHandle& app;
    std::vector<SwappedItem> done;
    std::vector<fs::path> created_folders;

    std::expected<void, CommandError> swap_item(const Components& item)
    {
        const fs::path relative = join(item);
        const fs::path staged = staging / relative;
        const fs::path live = game_dir / relative;
        const fs::path backup = backup_path(live);

        if (auto cleared = remove_path(backup); !cleared)
            return std::unexpected(CommandError::io("clearing " + backup.string(), cleared.error()));
        HM_TRY_VOID(create_parent_folders(live, created_folders));

        bool had_old = exists_itself(live);
        if (had_old) {
            if (auto moved = platform::rename_replace(live, backup); !moved)
                return std::unexpected(CommandError::io("moving " + live.string() + " aside", moved.error()));
            if (auto placed = platform::rename_replace(staged, live); !placed) {
                (void)platform::rename_replace(backup, live);
                return std::unexpected(CommandError::io("putting " + live.string() + " in place", placed.error()));
            }
        } else if (auto placed = platform::rename_replace(staged, live); !placed) {
            return std::unexpected(CommandError::io("putting " + live.string() + " in place", placed.error()));
        }
        log_line(app, "Installed " + relative.string());
        done.push_back(SwappedItem { .live = live, .had_old = had_old });
        return {};
    }

    void roll_back()
    {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            (void)remove_path(it->live);
            if (it->had_old)
                (void)platform::rename_replace(backup_path(it->live), it->live);
        }
        // Folders made for new items go too, so the game folder is left
        // exactly as it was; a folder that is not empty stays.
        for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec);
        }
    }

    void drop_backups()
    {
        for (const auto& item : done)
            if (item.had_old)
                (void)remove_path(backup_path(item.live));
    }
};

}

std::expected<void, CommandError> install_archive(const fs::path& game_dir, const fs::path& archive,
    std::string_view version, AppHandle& app, CancelSwitch* cancel, ArchiveAfterUnpacking after)
{
    if (!is_valid_version(version))
        return std::unexpected(CommandError::invalid_input("odd version \"" + std::string(version) + "\""));
    {
        auto readable = platform::InputFile::open(archive);
        if (!readable)
            return std::unexpected(CommandError::io("opening " + archive.string(), readable.error()));
    }
    auto opened = ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(CommandError::zip("reading " + archive.string(), opened.error()));
    std::optional<ZipArchive> zip(std::move(*opened));
    const auto extraction = HM_TRY(select_entries(*zip, game_dir));

    const fs::path staging = game_dir / staging_folder_name;
    if (auto cleared = remove_path(staging); !cleared)
        return std::unexpected(CommandError::io("clearing " + staging.string(), cleared.error()));
    StagingCleanup cleanup(staging);
    const std::uint64_t unpacked_total = declared_total(extraction);
    HM_TRY_VOID(check_free_space(game_dir, unpacked_total));

    log_line(app, "Unpacking " + std::to_string(extraction.size()) + " files");
    StepProgress unpacked({ &app, ProgressOperation::install_mod }, ProgressStep::unpack, unpacked_total);
    // Every unpacked file is on the disk before anything is swapped in. The
    // staging folder lies in the game folder, on its file system.
    auto durable = platform::DurableFiles::begin(game_dir);
    if (!durable)
        return std::unexpected(flush_failed(durable.error()));
    std::vector<UnpackJob> jobs;
    for (const auto& record : extraction)
        jobs.push_back({ .destination = join(record.destination), .index = record.index,
            .declared_size = record.declared_size });
    HM_TRY_VOID(unpack_jobs(*zip, archive, staging, jobs, *durable, unpacked, cancel));
    if (after == ArchiveAfterUnpacking::remove) {
        // Gone before the flush, its data in the cache is never written.
        zip.reset();
        std::error_code ignored;
        fs::remove(archive, ignored);
    }
    HM_TRY_VOID(stage_version_file(staging, version, *durable));
    if (auto flushed = durable->finish(); !flushed)
        return std::unexpected(flush_failed(flushed.error()));
    unpacked.finish();

    // Past this point the game folder changes: a stop is no longer taken.
    if (cancel)
        HM_TRY_VOID(cancel->commit());
    StepProgress swapping({ &app, ProgressOperation::install_mod }, ProgressStep::swap, 0);

    Swap swap { .game_dir = game_dir, .staging = staging, .app = app };
    for (const auto& item : items_of(extraction)) {
        if (auto swapped = swap.swap_item(item); !swapped) {
            swap.roll_back();
            log_line(app, "Install failed; the previous files were put back");
            return std::unexpected(add_write_access_hint(swapped.error(), game_dir));
        }
    }
    swap.drop_backups();
    return {};
}

}
