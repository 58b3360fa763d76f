#include "platform/folder_tree.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace hm::platform {

namespace {

using Visit = std::function<Descend(const WalkedEntry&)>;

// A folder search; closed when destroyed.
class FolderSearch {
public:
    explicit FolderSearch(const std::filesystem::path& folder)
    {
        // The basic information level leaves out the short 8.3 names, and
        // the large fetch asks for many entries per call.
        m_find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &m_data, FindExSearchNameMatch,
            nullptr, FIND_FIRST_EX_LARGE_FETCH);
        m_has_entry = m_find != INVALID_HANDLE_VALUE;
    }
    ~FolderSearch()
    {
        if (m_find != INVALID_HANDLE_VALUE)
            ::FindClose(m_find);
    }
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;

    // The next entry, or nothing at the end or after an error.
    const WIN32_FIND_DATAW* next()
    {
        while (m_has_entry) {
            m_current = m_data;
            m_has_entry = ::FindNextFileW(m_find, &m_data) != 0;
            std::wstring_view name = m_current.cFileName;
            if (name != L"." && name != L"..")
                return &m_current;
        }
        return nullptr;
    }

private:
    HANDLE m_find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_data {};
    WIN32_FIND_DATAW m_current {};
    bool m_has_entry = false;
};

// The listing carries each entry's attributes and reparse tag, so no entry
// is opened or looked up again.
EntryKind kind_of(const WIN32_FIND_DATAW& data)
{
    // Symbolic links and junctions are name surrogates; other reparse points
    // (deduplicated or cloud files) are ordinary files and folders.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0))
        return EntryKind::link;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::folder;
    return EntryKind::file;
}

void walk(const std::filesystem::path& folder, std::wstring& relative, int depth, const Visit& visit)
{
    FolderSearch search(folder);
    while (const WIN32_FIND_DATAW* entry = search.next()) {
        const EntryKind kind = kind_of(*entry);
        const std::wstring_view name = entry->cFileName;
        const std::size_t parent_length = relative.size();
        if (!relative.empty())
            relative += L'\\';
        relative += name;
        const WalkedEntry walked { .relative = relative,
            .name = std::wstring_view(relative).substr(relative.size() - name.size()),
            .kind = kind,
            .depth = depth };
        if (visit(walked) == Descend::yes && kind == EntryKind::folder)
            walk(folder / name, relative, depth + 1, visit);
        relative.resize(parent_length);
    }
}

}

void walk_folder_tree(const std::filesystem::path& root, const Visit& visit)
{
    std::wstring relative;
    walk(root, relative, 0, visit);
}

}
