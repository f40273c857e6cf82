#pragma once
// The diagnostic lines of outside reach: compact JSON through one process-wide writer (standard
// output unless replaced). No line ever carries a secret: no nonce, signature, ticket, token,
// password or the query of a rendezvous URL.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

using OutsideLogWriter = std::function<void(const std::string& line)>;

// Replaces the writer (empty restores standard output); returns the previous one.
OutsideLogWriter setOutsideLogWriter(OutsideLogWriter writer);
void outsideLog(const nlohmann::json& line);

}  // namespace qx
