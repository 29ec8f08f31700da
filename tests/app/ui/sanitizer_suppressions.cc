// Fontconfig keeps its pattern caches for the life of the process and does not
// free them at exit; LeakSanitizer reports them as leaks of the test binary.
// Only builds with LeakSanitizer call this hook.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
