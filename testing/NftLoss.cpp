/*
 * Applies UDP loss to a namespace through drop rules in an nftables table that the constructor
 * loads and the destructor deletes. Loss is set through drop(), which records rule handles in
 * rules_ so that clear() can delete exactly those rules. The namespace is held by reference and
 * must outlive the object.
 */
#include "testing/NftLoss.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "testing/Nftables.hpp"

namespace qx::testing {
namespace {

std::atomic<int> nextTable{1};

}  // namespace

bool NftLoss::available() { return Nftables::available(); }

std::string NftLoss::unavailableReason() { return Nftables::unavailableReason(); }

NftLoss::NftLoss(const NetNamespace& ns)
    : ns_(ns), table_("qx_loss_" + std::to_string(::getpid()) + "_" + std::to_string(nextTable.fetch_add(1))) {
  Nftables::load(ns_, "table inet " + table_ + " {\n"
                      "  chain input { type filter hook input priority 0; policy accept; }\n"
                      "  chain output { type filter hook output priority 0; policy accept; }\n"
                      "}");
}

NftLoss::~NftLoss() {
  try {
    Nftables::load(ns_, "delete table inet " + table_);
  } catch (const std::exception&) {
    // The namespace goes with the test anyway.
  }
}

// Clearing first keeps losses from adding up: two 20 percent rules in a row would drop 36 percent.
// Each handle is stored as soon as its rule exists, so clear() can still remove the first if the
// second insert throws.
void NftLoss::drop(const std::string& condition) {
  clear();
  rules_.emplace_back("input", Nftables::insertRule(ns_, "inet " + table_ + " input",
                                                    "meta l4proto udp iifname != \"lo\" " + condition + " drop"));
  rules_.emplace_back("output", Nftables::insertRule(ns_, "inet " + table_ + " output",
                                                     "meta l4proto udp oifname != \"lo\" " + condition + " drop"));
}

void NftLoss::dropAllUdp() { drop(""); }

void NftLoss::dropRandomUdp(int percent) {
  if (percent < 0 || percent > 100) throw std::invalid_argument("NftLoss: a share is 0 to 100 percent");
  if (percent == 0) {
    clear();
  } else if (percent == 100) {
    dropAllUdp();
  } else {
    // The generator yields 0 to 99, so with 20 the values 0 to 19 match.
    drop("numgen random mod 100 < " + std::to_string(percent));
  }
}

void NftLoss::clear() {
  for (const auto& [chain, handle] : rules_) Nftables::deleteRule(ns_, "inet " + table_ + " " + chain, handle);
  rules_.clear();
}

std::string NftLoss::ruleset() const { return Nftables::ruleset(ns_); }

}  // namespace qx::testing
