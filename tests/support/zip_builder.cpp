#include "support/zip_builder.hpp"

#include <fstream>
#include <stdexcept>
#include <zip.h>

namespace hm::test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries)
{
    if (entries.empty()) {
        // libzip writes no file for an archive without entries; an empty
        // archive is just its end-of-directory record.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const char end_record[22] = { 'P', 'K', 5, 6 };
        out.write(end_record, sizeof end_record);
        return;
    }
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path.string());
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
        zip_int32_t method = entry.method == ZipEntrySpec::Method::Store ? ZIP_CM_STORE
            : entry.method == ZipEntrySpec::Method::Bzip2                ? ZIP_CM_BZIP2
                                                                         : ZIP_CM_DEFLATE;
        if (!entry.name.ends_with('/') && zip_set_file_compression(archive, index, method, 0) != 0)
            throw std::runtime_error("cannot compress " + entry.name);
        if (entry.encrypted && zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error("cannot encrypt " + entry.name);
    }
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string() + ": " + message);
    }
}

std::vector<ZipEntrySpec> minimal_release(const std::string& marker)
{
    return {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "cryptlink " + marker },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes " + marker },
    };
}

}
