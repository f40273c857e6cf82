// The one list of reports left out under each sanitizer, linked into every executable of a
// sanitizer build (a second definition elsewhere would silently replace these). Third-party
// code only.
#if defined(__SANITIZE_ADDRESS__)
#define QX_LSAN_ON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LSAN_ON 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QX_TSAN_ON 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_TSAN_ON 1
#endif
#endif

#ifdef QX_LSAN_ON
// Memory that these libraries keep, or free too late, for the life of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  // x265 3.5 leaks a parameter copy and its strings in every x265_encoder_open (the zone copy
  // is never freed).
  return "leak:libx265.so\n"
         // OpenSSL keeps a random generator per thread and frees it from a thread-exit hook, which
         // for a queue's thread can come after the check at process exit.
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

#ifdef QX_TSAN_ON
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  // libdbus takes its global bus lock and a connection's lock in either order (it never runs
  // both paths at once on one connection).
  return "deadlock:libdbus-1.so\n";
}
#endif
