/*
 * Turns the model's check rows into display lines in the same order, taking texts from CheckRow
 * and marks from statusMark.
 */
#include "host/core/views/CheckPresentation.hpp"

#include "host/core/Strings.hpp"

namespace qx {

StatusMark statusMark(CheckRow::Status status) {
  switch (status) {
    case CheckRow::Status::ok: return StatusMarks::fine;
    case CheckRow::Status::warn: return StatusMarks::worthALook;
    case CheckRow::Status::fail: return StatusMarks::needsAFix;
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn about an
  // unhandled status.
  return StatusMarks::fine;
}

CheckHeader checkHeader(const HostModel& model) {
  return CheckHeader{Strings::text(Strings::connectionCheck), model.service().name()};
}

std::vector<CheckLineLook> checkLines(HostModel& model) {
  const auto rows = model.checkRows();
  std::vector<CheckLineLook> out;
  out.reserve(rows.size());
  // Identities a, b, c give dividers true, true, false. The empty test is needed because back()
  // requires a row.
  const std::string last = rows.empty() ? std::string() : rows.back().identity();
  for (const auto& row : rows) {
    CheckLineLook l;
    l.identity = row.identity();
    l.fact = row.fact;
    l.mark = statusMark(row.status);
    l.title = CheckRow::title(row.fact);
    l.detail = CheckRow::detail(row.fact, model.build().hostAppName());
    if (auto action = CheckRow::action(row.fact, model)) l.actionLabel = action->label;
    l.divider = l.identity != last;
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace qx
