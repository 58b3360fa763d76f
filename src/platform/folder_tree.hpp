#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/path_text.hpp"

namespace hm::platform {

// What an entry of a folder is, seen by itself: a link is never followed.
enum class EntryKind {
    folder,
    // A symbolic link, or on Windows a name-surrogate reparse point (a
    // junction), whatever it points to.
    link,
    // Anything else: a regular file, or a device or pipe of that name.
    file,
};

// The visitor's answer for a folder entry: list it too, or leave it.
enum class Descend { no, yes };

struct WalkedEntry {
    // The path relative to the root, its components joined with the
    // system's separator.
    NativeText relative;
    // The last component.
    NativeText name;
    EntryKind kind;
    // The depth of the folder holding the entry: 0 for the root's own.
    int depth;
};

// Lists a folder's tree depth first, each folder's entries in the order the
// system returns them. For a folder the visitor's answer says whether that
// folder is listed next. Links below the root are never followed. A folder
// that cannot be listed contributes nothing, an entry whose kind cannot be
// told is left out, and a listing that fails midway ends there: the walk
// never fails.
//
// Each folder is read once, its entries' kinds taken from the listing, and
// subfolders are opened relative to their parent where the system allows,
// so no entry is looked up again by its full path.
void walk_folder_tree(const std::filesystem::path& root, const std::function<Descend(const WalkedEntry&)>& visit);

}
