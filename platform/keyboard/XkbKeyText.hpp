#pragma once
// Internal to platform/keyboard: key text shared by the named and the server keymaps.
#include <cstdint>
#include <string>

#include <xkbcommon/xkbcommon.h>

namespace qx::xkbtext {

// The key's UTF-8 with no modifiers in the state's group. A dead key gives no UTF-8 in xkb; the
// five common ones read as their spacing accents (` ´ ^ ~ ¨), other dead keys as "".
std::string keyText(xkb_state* state, xkb_keycode_t keycode);

// A context that never reads XKB_DEFAULT_* and logs only critical messages.
xkb_context* newContext();

}  // namespace qx::xkbtext
