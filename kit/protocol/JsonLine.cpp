#include "kit/protocol/JsonLine.hpp"

namespace qx {

std::string jsonLine(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them sorted; it never
  // escapes '/'. A string that is not UTF-8 makes dump() throw.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

}  // namespace qx
