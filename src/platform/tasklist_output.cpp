#include "platform/tasklist_output.hpp"

#include <string>

#include "text/text.hpp"

namespace hm::platform {

bool tasklist_output_names(std::string_view output, std::string_view image_name)
{
    if (image_name.empty())
        return false;
    std::string text = text::ascii_lower(text::utf8_lossy(output));
    return text.find(text::ascii_lower(image_name)) != std::string::npos;
}

}
