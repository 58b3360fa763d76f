#pragma once

#include <nlohmann/json.hpp>

namespace hm {

// Results keep their keys in the order the records define them.
using Json = nlohmann::ordered_json;

}
