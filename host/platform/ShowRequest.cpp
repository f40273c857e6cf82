/*
 * Both ends of a one-word exchange over a local socket. The two launches find each other because
 * socketPath derives the same name from the same folder. The listener answers by closing the
 * connection, and send takes that close as its reply.
 */
#include "host/platform/ShowRequest.hpp"

#include <cstdlib>
#include <system_error>

#include <QCryptographicHash>
#include <QLocalSocket>

namespace qx {

namespace {
constexpr char word[] = "show";
}

std::string ShowRequest::socketPath(const std::filesystem::path& dataFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty path makes listen return null and send return false.
  if (runtime == nullptr || runtime[0] != '/') return {};
  std::error_code ec;
  // Different spellings of one folder must give one socket name; the weak form also accepts a
  // folder that does not exist yet.
  auto canonical = std::filesystem::weakly_canonical(dataFolder, ec);
  if (ec) canonical = dataFolder;
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()), QCryptographicHash::Sha256).toHex();
  return (std::filesystem::path(runtime) / ("qx-host-" + digest.left(16).toStdString())).string();
}

std::unique_ptr<ShowRequest> ShowRequest::listen(const std::string& path, std::function<void()> onShow) {
  if (path.empty()) return nullptr;
  std::unique_ptr<ShowRequest> request(new ShowRequest());
  request->onShow_ = std::move(onShow);
  // We hold the data folder's lock: a socket left at the path belongs to a dead instance.
  QLocalServer::removeServer(QString::fromStdString(path));
  // Access options take effect only when set before listen.
  request->server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!request->server_.listen(QString::fromStdString(path))) return nullptr;
  ShowRequest* self = request.get();
  QObject::connect(&request->server_, &QLocalServer::newConnection, [self] {
    while (QLocalSocket* socket = self->server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, [self, socket] {
        // peek leaves the bytes in the buffer. sizeof word is 5 with the terminator, so "sh" waits
        // for more, while "shop" or "no" falls through and is closed without onShow_.
        const QByteArray got = socket->peek(sizeof word);
        if (got.size() < static_cast<qsizetype>(sizeof word - 1)) {
          if (QByteArray(word).startsWith(got)) return;  // the rest is on its way
        }
        const bool asked = socket->readAll() == QByteArray(word);
        // Closing first spares the sender from waiting while onShow_ runs.
        socket->disconnectFromServer();
        if (asked && self->onShow_) self->onShow_();
      });
    }
  });
  return request;
}

ShowRequest::~ShowRequest() { server_.close(); }

bool ShowRequest::send(const std::string& path, std::chrono::milliseconds timeout) {
  if (path.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  // The limit applies to each of the three waits below separately.
  const int ms = static_cast<int>(timeout.count());
  if (!socket.waitForConnected(ms)) return false;
  socket.write(word, sizeof word - 1);
  if (!socket.waitForBytesWritten(ms)) return false;
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(ms);
  return socket.state() == QLocalSocket::UnconnectedState;
}

}  // namespace qx
