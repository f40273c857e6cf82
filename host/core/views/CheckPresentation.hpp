#pragma once
// The connection check's lines over the model's rows: status mark, texts, the fix's label, and
// a divider after every line but the last by identity.
#include <optional>
#include <string>
#include <vector>

#include "host/core/HostModel.hpp"
#include "host/core/views/MarkLooks.hpp"

namespace qx {

StatusMark statusMark(CheckRow::Status status);

struct CheckLineLook {
  std::string identity;
  CheckRow::Fact fact;
  StatusMark mark;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> actionLabel;
  bool divider = true;
};

struct CheckHeader {
  std::string title;
  std::string macName;
};
CheckHeader checkHeader(const HostModel& model);

std::vector<CheckLineLook> checkLines(HostModel& model);

}  // namespace qx
