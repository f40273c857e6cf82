/*
 * Runs the nft program inside a test's namespace to load rulesets, insert and delete single rules,
 * and list what is in force. Every command goes through nft(), which first refuses the namespace
 * the process itself is in. Failed changes throw with the result's description, while a failed
 * listing is returned as text.
 */
#include "testing/Nftables.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "testing/ScratchDir.hpp"

namespace qx::testing {
namespace {

// Splits at whitespace only, so "inet t input" gives three arguments. Quotes have no special
// meaning here and stay part of their word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A rule must never go into the namespace this process started in: the machine's own.
void requireOwnNamespace(const NetNamespace& ns) {
  struct stat self{};
  if (::stat("/proc/self/ns/net", &self) == 0 && self.st_ino == ns.inode()) {
    throw std::logic_error("nft: refusing to touch the machine's own network namespace");
  }
}

ProcessResult nft(const NetNamespace& ns, std::vector<std::string> args) {
  requireOwnNamespace(ns);
  args.insert(args.begin(), "nft");
  return ns.run(args);
}

[[noreturn]] void refused(const std::string& what, const ProcessResult& result) {
  throw std::runtime_error("nft " + what + " failed: " + result.describe());
}

}  // namespace

bool Nftables::available() { return findExecutable("nft").has_value() && NetNamespace::available(); }

std::string Nftables::unavailableReason() {
  if (!findExecutable("nft")) return "nft is not installed (scripts/setup installs nftables)";
  return NetNamespace::unavailableReason();
}

void Nftables::load(const NetNamespace& ns, const std::string& ruleset) {
  // Must stay in scope until nft has run, as nft reads the ruleset from a file in it.
  ScratchDir dir("qx-nft");
  const auto file = dir.path() / "rules.nft";
  {
    std::ofstream out(file);
    out << ruleset << "\n";
    if (!out) throw std::runtime_error("nft: cannot write the ruleset file");
  }
  auto result = nft(ns, {"-f", file.string()});
  if (!result.ok()) refused("-f", result);
}

std::uint64_t Nftables::insertRule(const NetNamespace& ns, const std::string& chain, const std::string& rule) {
  // --echo and --handle make nft print the new rule followed by, say, "# handle 7"; that number is
  // the only way deleteRule() can name the rule. "insert" puts it ahead of the rules already in
  // the chain.
  std::vector<std::string> args{"--echo", "--handle", "insert", "rule"};
  for (auto& w : words(chain)) args.push_back(w);
  for (auto& w : words(rule)) args.push_back(w);
  auto result = nft(ns, args);
  if (!result.ok()) refused("insert rule", result);
  std::smatch m;
  static const std::regex handle(R"(# handle ([0-9]+))");
  if (!std::regex_search(result.out, m, handle)) {
    throw std::runtime_error("nft insert rule: no handle in its answer: " + result.out);
  }
  return std::stoull(m[1].str());
}

void Nftables::deleteRule(const NetNamespace& ns, const std::string& chain, std::uint64_t handle) {
  std::vector<std::string> args{"delete", "rule"};
  for (auto& w : words(chain)) args.push_back(w);
  args.push_back("handle");
  args.push_back(std::to_string(handle));
  auto result = nft(ns, args);
  if (!result.ok()) refused("delete rule", result);
}

// Used in failure messages, so an error, even the refusal from requireOwnNamespace(), becomes text
// in parentheses and does not hide the failure being reported.
std::string Nftables::ruleset(const NetNamespace& ns) {
  try {
    auto result = nft(ns, {"list", "ruleset"});
    if (!result.ok()) return "(nft list ruleset failed: " + result.describe() + ")";
    return result.out;
  } catch (const std::exception& e) {
    return std::string("(nft list ruleset failed: ") + e.what() + ")";
  }
}

}  // namespace qx::testing
