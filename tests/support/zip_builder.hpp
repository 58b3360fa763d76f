#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hm::test {

// One entry of a test archive. A name ending in "/" is a folder entry.
struct ZipEntrySpec {
    std::string name;
    std::string content;
    enum class Method { Deflate, Store, Bzip2 } method = Method::Deflate;
    bool encrypted = false;
};

// Writes a real ZIP archive with libzip; names are stored exactly as given.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

// The smallest release archive: the main plug-in and the fixes plug-in.
std::vector<ZipEntrySpec> minimal_release(const std::string& marker = "v1");

}
