// The one list of leak reports left out under LeakSanitizer, linked into every executable of a
// sanitizer build (a second definition elsewhere would silently replace this one). Only memory
// of third-party libraries that they keep, or free too late, for the life of the process.
#if defined(__SANITIZE_ADDRESS__)
#define QX_LSAN_ON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LSAN_ON 1
#endif
#endif

#ifdef QX_LSAN_ON
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  // x265 3.5 leaks a parameter copy and its strings in every x265_encoder_open (the zone copy
  // is never freed).
  return "leak:libx265.so\n"
         // OpenSSL frees its per-thread state from a thread-exit hook that can come after the check.
         "leak:libcrypto.so\n"
         // Fontconfig caches its configuration and font sets; Qt, GLib and libdbus keep their
         // one-time state (Qt's D-Bus keeps its bus manager thread and connection data).
         "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n";
}
#endif
