// Fontconfig and Qt keep one-time allocations for the life of the process; only those are
// left out of the leak report. The list is also given as a file through the options, because a
// binary that links the video encoder takes that library's built-in list instead of this one.
extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n";
}

extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "suppressions=" QX_LSAN_SUPPRESSIONS; }
