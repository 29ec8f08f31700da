// ThreadSanitizer suppressions for the flow's tests: the flow asks the
// system for its proxy (GIO, which hands the lookup to libproxy on a worker
// thread of its own). Those libraries are built without sanitizers and
// synchronise through GLib's futex-based locks, which ThreadSanitizer cannot
// see. Only sanitizer builds call this hook.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libproxy.so\n"
         "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
