#pragma once
// The one nft helper for tests: loads rulesets into network namespaces that a test made, inserts
// and deletes single rules there, and dumps a namespace's ruleset for failure messages. Every
// call runs nft inside the given namespace (NetNamespace::run; `ip netns exec` fails in a
// chroot), so no rule ever reaches the machine's own namespace.
//
//   QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
//   NetNamespace router("rtr");
//   Nftables::load(router, "table inet filter { chain input { type filter hook input priority 0; } }");
//   auto handle = Nftables::insertRule(router, "inet filter input", "udp dport 9 drop");
//   Nftables::deleteRule(router, "inet filter input", handle);
#include <cstdint>
#include <string>

#include "testing/NetNamespace.hpp"

namespace qx::testing {

class Nftables {
 public:
  // nft is installed and namespaces can be made.
  static bool available();
  static std::string unavailableReason();

  // Loads ruleset text (nft's own syntax, as `nft -f` reads it) into ns. Throws
  // std::runtime_error with nft's message when nft refuses it.
  static void load(const NetNamespace& ns, const std::string& ruleset);

  // Inserts rule at the top of chain ("inet filter input": family, table and chain) and returns
  // the handle nft gave it. Throws std::runtime_error when nft refuses it.
  static std::uint64_t insertRule(const NetNamespace& ns, const std::string& chain, const std::string& rule);
  // Deletes the rule with that handle from chain. Throws std::runtime_error when nft refuses.
  static void deleteRule(const NetNamespace& ns, const std::string& chain, std::uint64_t handle);

  // "nft list ruleset" of ns, for failure dumps; never throws (a failure gives its message).
  static std::string ruleset(const NetNamespace& ns);
};

}  // namespace qx::testing
