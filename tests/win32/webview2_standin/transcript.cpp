#include "transcript.hpp"

#include <objbase.h>

namespace standin {

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
        nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string utf8(LPCWSTR text) { return text ? utf8(std::wstring_view(text)) : std::string(); }

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR co_string(std::wstring_view text)
{
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out)
        return nullptr;
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

std::string format_line(const Line& line)
{
    if (line.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : line.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += Line(key).dump(-1, ' ', false, Line::error_handler_t::replace) + ": " + format_line(value);
        }
        return out + "}";
    }
    if (line.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& value : line) {
            if (!first)
                out += ", ";
            first = false;
            out += format_line(value);
        }
        return out + "]";
    }
    return line.dump(-1, ' ', false, Line::error_handler_t::replace);
}

Transcript::~Transcript()
{
    if (m_file)
        std::fclose(m_file);
}

void Transcript::open(const std::wstring& path)
{
    if (path.empty())
        return;
    m_file = ::_wfopen(path.c_str(), L"wb");
}

void Transcript::write(const Line& line)
{
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return;
    std::string text = format_line(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
}

}
