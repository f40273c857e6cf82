#pragma once
// A clipboard in memory that records every call in order; otherAppWrites stands for another
// program taking the clipboard.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/core/Ports.hpp"

namespace qx {

class FakePasteboard : public Pasteboard {
 public:
  void clearContents() override;
  void declareTypes(const std::vector<std::string>& types) override;
  void setString(std::string_view text, std::string_view type) override;
  void setData(std::vector<std::uint8_t> data, std::string_view type) override;
  std::int64_t changeCount() override { return changes_; }

  void otherAppWrites(const std::string& text);

  // Each call as "clear", "declare(a,b)", "string(type)", "data(type)"; no content (it may be a
  // secret).
  const std::vector<std::string>& calls() const { return calls_; }
  const std::map<std::string, std::vector<std::uint8_t>>& contents() const { return contents_; }
  std::optional<std::string> text() const;
  bool empty() const { return contents_.empty(); }

 private:
  std::vector<std::string> calls_;
  std::map<std::string, std::vector<std::uint8_t>> contents_;
  std::int64_t changes_ = 0;
};

}  // namespace qx
