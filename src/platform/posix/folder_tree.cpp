#include "platform/folder_tree.hpp"

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

namespace hm::platform {

namespace {

using Visit = std::function<Descend(const WalkedEntry&)>;

// A folder's descriptor; closed when destroyed.
class FolderHandle {
public:
    FolderHandle(int at, const char* name, int extra_flags)
    {
        do {
            m_fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
        } while (m_fd < 0 && errno == EINTR);
    }
    ~FolderHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool is_open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The listing's own type when the file system gives one, else a look at
// the entry itself relative to its folder.
std::optional<EntryKind> kind_of(int folder_fd, const dirent64& entry)
{
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::folder;
    case DT_LNK:
        return EntryKind::link;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::file;
    }
    struct stat st;
    if (::fstatat(folder_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return EntryKind::folder;
    if (S_ISLNK(st.st_mode))
        return EntryKind::link;
    return EntryKind::file;
}

// The folder's entries are read straight from the system in blocks; the
// C library's stream would add two look-ups of the folder and a buffer for
// each one opened.
void walk(const FolderHandle& folder, std::string& relative, int depth, const Visit& visit)
{
    alignas(dirent64) std::array<std::byte, 8192> block;
    for (;;) {
        ssize_t got = ::getdents64(folder.fd(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto& entry = *reinterpret_cast<const dirent64*>(block.data() + at);
            at += entry.d_reclen;
            const std::string_view name = entry.d_name;
            if (name == "." || name == "..")
                continue;
            auto kind = kind_of(folder.fd(), entry);
            if (!kind)
                continue;
            const std::size_t parent_length = relative.size();
            if (!relative.empty())
                relative += '/';
            relative += name;
            const WalkedEntry walked { .relative = relative,
                .name = std::string_view(relative).substr(relative.size() - name.size()),
                .kind = *kind,
                .depth = depth };
            if (visit(walked) == Descend::yes && *kind == EntryKind::folder) {
                // O_NOFOLLOW: a folder swapped for a link since it was
                // listed is not entered.
                FolderHandle sub(folder.fd(), entry.d_name, O_NOFOLLOW);
                if (sub.is_open())
                    walk(sub, relative, depth + 1, visit);
            }
            relative.resize(parent_length);
        }
    }
}

}

void walk_folder_tree(const std::filesystem::path& root, const Visit& visit)
{
    FolderHandle folder(AT_FDCWD, root.c_str(), 0);
    if (!folder.is_open())
        return;
    std::string relative;
    walk(folder, relative, 0, visit);
}

}
