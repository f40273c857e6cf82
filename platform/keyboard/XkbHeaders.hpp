#pragma once
// Internal: xcb/xkb.h names a struct member "explicit", which C++ cannot parse.
#include <xcb/xcb.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
