#pragma once
// A fixed text of the app by its key. The key's English form is the key.
#include <QString>

namespace qx {

QString keyText(const char* key);

}  // namespace qx
