/*
 * Builds a clipboard entry in pending_ and hands it over in one piece. declareTypes opens the
 * entry, setString and setData fill it and shorten missing_, and the call that empties missing_
 * commits it. mine_ then remembers which entry was ours, for changeCount.
 */
#include "host/platform/QtPasteboard.hpp"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>

namespace qx {

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {}

void QtPasteboard::clearContents() {
  pending_.reset();
  missing_.clear();
  clipboard_->clear();
  // With no entry of ours, changeCount reads one above writes_.
  mine_ = nullptr;
  ++writes_;
}

void QtPasteboard::declareTypes(const std::vector<std::string>& types) {
  pending_ = std::make_unique<QMimeData>();
  missing_ = types;
}

void QtPasteboard::setString(std::string_view text, std::string_view type) {
  if (!pending_) return;
  pending_->setData(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())),
                    QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  std::erase(missing_, std::string(type));
  commitWhenComplete();
}

void QtPasteboard::setData(std::vector<std::uint8_t> data, std::string_view type) {
  if (!pending_) return;
  pending_->setData(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())),
                    QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
  std::erase(missing_, std::string(type));
  commitWhenComplete();
}

void QtPasteboard::commitWhenComplete() {
  // A commit leaves pending_ null, so later sets are ignored until the next declareTypes.
  if (!missing_.empty() || !pending_) return;
  // Linux clipboard managers keep no history of an entry with this hint.
  if (pending_->hasFormat(QString::fromUtf8(concealedType.data(), concealedType.size()))) {
    pending_->setData("x-kde-passwordManagerHint", "secret");
  }
  QMimeData* data = pending_.release();
  mine_ = data;
  clipboard_->setMimeData(data);  // the clipboard owns it from here
  ++writes_;
}

std::int64_t QtPasteboard::changeCount() {
  // mine_ is a QPointer: it turns null when the clipboard deletes the entry, so an old address
  // cannot match a newer one.
  const bool ours = mine_ != nullptr && clipboard_->mimeData() == mine_.data() && clipboard_->ownsClipboard();
  return writes_ + (ours ? 0 : 1);
}

}  // namespace qx
