// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see; the reads of fontconfig's results on the main
// thread then look like races. They lie wholly inside fontconfig and pango.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
