/*
 * Formats each JSON value as one line and hands it to a replaceable writer, with one mutex
 * guarding both the swap and the write.
 */
#include "kit/outside/OutsideLog.hpp"

#include <mutex>

#include "kit/protocol/JsonLine.hpp"

namespace qx {
namespace {
std::mutex& writerMutex() {
  static std::mutex mutex;
  return mutex;
}
OutsideLogWriter& currentWriter() {
  static OutsideLogWriter writer;
  return writer;
}
}  // namespace

OutsideLogWriter setOutsideLogWriter(OutsideLogWriter writer) {
  std::lock_guard lock(writerMutex());
  return std::exchange(currentWriter(), std::move(writer));
}

void outsideLog(const nlohmann::json& line) {
  const std::string text = jsonLine(line);
  // The writer runs under this lock, so it must not log or replace the writer itself.
  std::lock_guard lock(writerMutex());
  if (currentWriter()) {
    currentWriter()(text);
  } else {
    writeStdoutLine(text);
  }
}

}  // namespace qx
