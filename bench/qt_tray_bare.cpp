// qx-tray-bare: the least a Qt program does to put an icon in the tray, and nothing else. The
// start of qx-host-app is measured against it: from fork to the icon's registration.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap picture(22, 22);
  picture.fill(QColor(19, 40, 107));
  QSystemTrayIcon icon{QIcon(picture)};
  icon.setToolTip(QStringLiteral("bare"));
  icon.show();
  return QApplication::exec();
}
