// Suppressions for findings inside the system's font and GUI libraries, which
// are built without sanitizers. Only sanitizer builds call these hooks.

// Fontconfig keeps its pattern caches for the life of the process and does not
// free them at exit; LeakSanitizer would report them as leaks of the test binary.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// Pango initialises fontconfig on a thread of its own, and GLib/GIO run
// worker threads of their own (settings, D-Bus); they synchronise through
// their own futex-based locks and atomics, which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
