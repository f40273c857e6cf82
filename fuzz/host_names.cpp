// A device name from anywhere, through every text of the views that shows a name: no crash,
// and each text holds the name once, verbatim, with its key's own words around it unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "host/core/views/CodeTextFormat.hpp"
#include "host/core/views/DeviceSymbol.hpp"
#include "host/core/views/QuestionPresentation.hpp"
#include "host/core/views/ViewText.hpp"
#include "kit/protocol/Text.hpp"

namespace {

using namespace qx;

// The text is prefix + name + suffix, the name as given; drawn adds the isolates around it.
void checkAround(const ViewText& t, std::string_view name, std::string_view prefix, std::string_view suffix) {
  CHECK(t.plain == std::string(prefix) + std::string(name) + std::string(suffix));
  CHECK(t.drawn == std::string(prefix) + "\u2068" + std::string(name) + "\u2069" + std::string(suffix));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = decodeUTF8({data, size});
  const std::string_view symbol = deviceSymbol(name);
  CHECK(symbol == "iphone" || symbol == "ipad" || symbol == "desktopcomputer" || symbol == "laptopcomputer");
  checkAround(pairingQuestion(name).question, name, "Let ", " in?");
  checkAround(connectQuestion(name).question, name, "", " wants to come in.");
  checkAround(named("%@ is away.", name), name, "", " is away.");
  checkAround(named("%@ is now controlling this Mac.", name), name, "", " is now controlling this Mac.");
  checkAround(named("Remove %@? It will need a new code.", name), name, "Remove ", "? It will need a new code.");
  checkAround(named("Remove %@", name), name, "Remove ", "");
  checkAround(named("%@ can now use this Mac.", name), name, "", " can now use this Mac.");
  const std::string display = CodeTextFormat::display(name);
  CHECK(display.size() == name.size());
  CHECK(display.find('-') == std::string::npos);
  const std::string spoken = CodeTextFormat::spoken(name);
  CHECK(spoken.size() >= name.size());
  return 0;
}
