#pragma once

// The stand-in's transcript: one JSON object a line, flushed line by line,
// with ", " and ": " between items so lines read like the documented forms.

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

using Line = nlohmann::ordered_json;

std::string utf8(std::wstring_view text);
std::string utf8(LPCWSTR text);
std::wstring wide(std::string_view text);
// A string the caller frees with CoTaskMemFree, as COM getters hand out.
LPWSTR co_string(std::wstring_view text);

// The compact form with the separators above.
std::string format_line(const Line& line);

class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Without a path, or when it cannot be opened, lines go nowhere.
    void open(const std::wstring& path);
    void write(const Line& line);

private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

}
