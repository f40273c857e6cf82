/*
 * Keeps the clipboard as a map from type to bytes beside a log of the calls made on it. The change
 * count rises when the contents are cleared or another program writes, not when types are declared
 * or filled, so one clear, declare and set sequence counts as one change.
 */
#include "host/core/fakes/FakePasteboard.hpp"

namespace qx {

void FakePasteboard::clearContents() {
  calls_.push_back("clear");
  contents_.clear();
  ++changes_;
}

void FakePasteboard::declareTypes(const std::vector<std::string>& types) {
  std::string call = "declare(";
  for (std::size_t i = 0; i < types.size(); ++i) call += (i ? "," : "") + types[i];
  calls_.push_back(call + ")");
  contents_.clear();
  // Each declared type starts with no bytes, so text gives an empty string, not an absent one,
  // between declaring plain text and setting it.
  for (const auto& type : types) contents_[type] = {};
}

void FakePasteboard::setString(std::string_view text, std::string_view type) {
  calls_.push_back("string(" + std::string(type) + ")");
  contents_[std::string(type)] = std::vector<std::uint8_t>(text.begin(), text.end());
}

void FakePasteboard::setData(std::vector<std::uint8_t> data, std::string_view type) {
  calls_.push_back("data(" + std::string(type) + ")");
  contents_[std::string(type)] = std::move(data);
}

// Left out of calls_, which lists the model's side only; the raised count is how the takeover
// shows. After one clear the count is 1, and this makes it 2.
void FakePasteboard::otherAppWrites(const std::string& text) {
  contents_.clear();
  contents_[std::string(plainText)] = std::vector<std::uint8_t>(text.begin(), text.end());
  ++changes_;
}

std::optional<std::string> FakePasteboard::text() const {
  const auto it = contents_.find(std::string(plainText));
  if (it == contents_.end()) return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

}  // namespace qx
