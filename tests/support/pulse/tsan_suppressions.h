// ThreadSanitizer cannot see the locks inside the uninstrumented PulseAudio client library
// that ALSA's pulse plugin loads, and reports its own threads' accesses as races.
//
// Included by exactly one source file of each test program that loads the plugin into its
// own process: the definition cannot live in the support library, whose objects are linked
// into programs by need and would carry it into programs that define their own.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n";
}
