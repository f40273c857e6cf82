/*
 * Decodes the key itself as UTF-8; no table is consulted.
 */
#include "host/ui/theme/Keys.hpp"

namespace qx {

QString keyText(const char* key) { return QString::fromUtf8(key); }

}  // namespace qx
