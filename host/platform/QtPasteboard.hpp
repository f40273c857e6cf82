#pragma once
// The desktop clipboard as the model's pasteboard. Our content is one QMimeData holding every
// declared type, put on the clipboard once all of them are set. Qt has no change count: ours
// grows with each of our writes, plus one while the clipboard holds something that is not ours
// (dataChanged is not counted: it fires for our own writes too).
#include <cstdint>
#include <string>
#include <vector>

#include <QPointer>
#include <QMimeData>

#include "host/core/Ports.hpp"

class QClipboard;

namespace qx {

class QtPasteboard : public Pasteboard {
 public:
  QtPasteboard();
  void clearContents() override;
  void declareTypes(const std::vector<std::string>& types) override;
  void setString(std::string_view text, std::string_view type) override;
  void setData(std::vector<std::uint8_t> data, std::string_view type) override;
  std::int64_t changeCount() override;

 private:
  void commitWhenComplete();

  QClipboard* clipboard_;
  std::unique_ptr<QMimeData> pending_;
  std::vector<std::string> missing_;
  QPointer<QMimeData> mine_;
  std::int64_t writes_ = 0;
};

}  // namespace qx
