#include "platform/win32/launcher.hpp"

#include <memory>

#include "platform/paths.hpp"
#include "platform/win32/command_line.hpp"

namespace hm::platform::win32 {

namespace {

bool is_file(const std::wstring& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_folder(UINT (*query)(LPWSTR, UINT))
{
    std::wstring buffer(MAX_PATH, L'\0');
    UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return {};
    buffer.resize(length);
    return buffer;
}

UINT windows_folder(LPWSTR buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); }
UINT system32_folder(LPWSTR buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }

// Makes a handle inheritable for the child; returns the copy to close.
std::expected<UniqueHandle, SystemError> inheritable_copy(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
            DUPLICATE_SAME_ACCESS))
        return std::unexpected(last_error());
    return UniqueHandle(copy);
}

class AttributeList {
public:
    explicit AttributeList(DWORD count)
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        m_storage = std::make_unique<unsigned char[]>(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
        if (!::InitializeProcThreadAttributeList(m_list, count, 0, &size))
            m_list = nullptr;
    }
    ~AttributeList()
    {
        if (m_list)
            ::DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::unique_ptr<unsigned char[]> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}

std::expected<std::wstring, SystemError> find_program(const std::wstring& program)
{
    if (program.find_first_of(L"\\/:") != std::wstring::npos)
        return program;
    std::wstring name = program;
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";
    std::vector<std::wstring> folders;
    folders.push_back(system_folder(system32_folder));
    folders.push_back(system_folder(windows_folder));
    if (auto path = env("PATH")) {
        std::wstring list = widen(*path);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(L';', start);
            if (end == std::wstring::npos)
                end = list.size();
            std::wstring folder = list.substr(start, end - start);
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
                folder = folder.substr(1, folder.size() - 2);
            // A relative entry would again mean the current folder.
            if (folder.size() >= 3 && ((folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/'))
                    || folder.starts_with(L"\\\\")))
                folders.push_back(folder);
            start = end + 1;
        }
    }
    for (const auto& folder : folders) {
        if (folder.empty())
            continue;
        std::wstring candidate = folder;
        if (candidate.back() != L'\\' && candidate.back() != L'/')
            candidate.push_back(L'\\');
        candidate += name;
        if (is_file(candidate))
            return candidate;
    }
    return std::unexpected(error_from_code(ERROR_FILE_NOT_FOUND));
}

std::expected<Started, SystemError> start_process(const std::string& program, const std::vector<std::string>& args,
    const ChildHandles& handles, DWORD extra_flags)
{
    auto path = find_program(widen(program));
    if (!path)
        return std::unexpected(path.error());

    std::vector<std::wstring> wide_args;
    for (const auto& a : args)
        wide_args.push_back(widen(a));
    std::wstring line = command_line(widen(program), wide_args);

    // Each standard handle as an inheritable copy, listed explicitly.
    std::vector<UniqueHandle> copies;
    std::vector<HANDLE> inherited;
    STARTUPINFOEXW info {};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* slots[] = { &info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput, &info.StartupInfo.hStdError };
    HANDLE sources[] = { handles.input, handles.output, handles.error };
    for (int i = 0; i < 3; ++i) {
        if (!sources[i] || sources[i] == INVALID_HANDLE_VALUE)
            continue;
        auto copy = inheritable_copy(sources[i]);
        if (!copy)
            return std::unexpected(copy.error());
        *slots[i] = copy->get();
        inherited.push_back(copy->get());
        copies.push_back(std::move(*copy));
    }

    AttributeList attributes(1);
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | extra_flags;
    if (attributes.get() && !inherited.empty()
        && ::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
            inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        info.lpAttributeList = attributes.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
            nullptr, nullptr, &info.StartupInfo, &process))
        return std::unexpected(last_error());
    ::CloseHandle(process.hThread);
    return Started { UniqueHandle(process.hProcess), process.dwProcessId };
}

std::expected<Pipe, SystemError> make_pipe()
{
    HANDLE read = nullptr, write = nullptr;
    // Not inheritable here: start_process makes inheritable copies of only
    // the ends the child gets.
    if (!::CreatePipe(&read, &write, nullptr, 0))
        return std::unexpected(last_error());
    return Pipe { UniqueHandle(read), UniqueHandle(write) };
}

std::expected<UniqueHandle, SystemError> open_null_input()
{
    HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
        nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    return UniqueHandle(h);
}

std::expected<int, SystemError> wait_exit_code(HANDLE process)
{
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code))
        return std::unexpected(last_error());
    return static_cast<int>(code);
}

}
