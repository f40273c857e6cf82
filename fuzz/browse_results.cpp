// Browse results from anyone on the network, through the client: the published list holds
// clean names (valid UTF-8, at most 64 bytes, no direction controls), sorted, with unique ids
// and the versions a plain reader gives. Input: records split by 0x00, fields by 0x01
// (name, id, version); a record without an id field has no "id" key.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/Text.hpp"
#include "testing/controller/ControllerFakes.hpp"

namespace {

using namespace qx;

// Keeps empty pieces and returns at least one, so fields[0] exists even for an empty record.
// Splitting a,,b at commas gives a, an empty piece and b. The pieces are views into the text
// passed in.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(by);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// A reader written apart from the one under test.
std::optional<std::int64_t> referenceVersion(std::string_view v) {
  const bool negative = !v.empty() && v[0] == '-';
  // Takes off one sign at most: a lone sign is then empty and refused, and a second sign fails the
  // digit test.
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. With magnitude 1844674407370955161 a digit of 5
    // still fits, as it gives exactly UINT64_MAX, while 6 lowers the quotient to
    // 1844674407370955160 and is refused.
    if (magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > limit + 1) return std::nullopt;
    // INT64_MIN has no positive counterpart in int64_t, so magnitude 2^63 is answered directly
    // instead of being cast and negated.
    return magnitude == limit + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool bidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct World {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
  testing::FakeBrowser browser;
  testing::FakeConnections connections;
  testing::FakePathMonitor paths;
  std::shared_ptr<ControllerClient> client;
  World() {
    ControllerClient::Config c;
    c.clock = clock;
    c.makeBrowser = browser.factory();
    c.makeConnection = connections.factory();
    c.makePathMonitor = paths.factory();
    client = ControllerClient::create(std::move(c));
    client->startBrowsing();
    (void)client->migrations();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One client serves all inputs of the process, so each emit has to replace the list left by the
  // input before it; leftovers would fail the checks on expected.
  static World* world = new World;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<BrowseResult> results;
  std::map<std::string, std::optional<std::int64_t>> expected;  // the last record of each id wins
  for (std::string_view record : split(input, '\0')) {
    auto fields = split(record, '\1');
    BrowseResult r;
    r.name = std::string(fields[0]);
    r.type = "_qxremote._udp";
    r.domain = "local";
    r.address = Net::HostPort{"192.168.1.20", 5000};
    std::vector<std::pair<std::string, std::string>> txt;
    if (fields.size() > 1) txt.emplace_back("id", std::string(fields[1]));
    if (fields.size() > 2) txt.emplace_back("v", std::string(fields[2]));
    r.txt = txt;
    // The name only has to be non-empty: bad UTF-8 in it is for the client to clean up, whereas a
    // bad ID drops the record. An unreadable version keeps the record, with no version.
    if (fields.size() > 1 && !fields[1].empty() && isValidUTF8(fields[1]) && !r.name.empty()) {
      expected[std::string(fields[1])] = fields.size() > 2 ? referenceVersion(fields[2]) : std::nullopt;
    }
    results.push_back(std::move(r));
  }
  world->browser.emit(results);
  // Lets the client's queue work through the emitted results before the list is polled.
  for (int i = 0; i < 3; ++i) (void)world->client->migrations();
  auto list = world->client->macs().poll();
  // A list must come out even if no record counts, as with empty input, which is one record with
  // an empty name.
  CHECK(list.has_value());
  std::set<std::string> ids;
  std::u32string previous;
  bool first = true;
  for (const DiscoveredMac& m : *list) {
    CHECK(ids.insert(m.id).second);
    CHECK(isValidUTF8(m.name));
    CHECK(m.name.size() <= 64);
    for (char32_t c : scalars(m.name)) CHECK(!bidiControl(c));
    const std::u32string key = scalars(nfc(m.name));
    // The order is by code points of the NFC form, and equal names may follow each other.
    if (!first) CHECK(!(key < previous));
    previous = key;
    first = false;
    // Must precede the lookup below, because operator[] would add a missing ID and so distort the
    // final size comparison.
    CHECK(expected.contains(m.id));
    CHECK(expected[m.id] == m.version);
  }
  CHECK(list->size() == expected.size());
  return 0;
}
