// libpulse synchronises its threads with atomics and shared-memory rings
// that ThreadSanitizer cannot see (the library is not instrumented), so its
// own buffer copies show up as races. Only frames inside libpulse are
// suppressed; the engine's code stays fully checked.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libpulsecommon\n"
           "race:libpulse.so\n"
           "called_from_lib:libpulsecommon\n"
           "called_from_lib:libpulse.so\n";
}
