/* Preloaded into the program by the press benchmark: every input stream that PortAudio
 * opens gets a callback that, at its first call, appends the CLOCK_MONOTONIC time in
 * nanoseconds as one line to the file named by QUORVEL_BENCH_CAPTURE_FILE, then hands
 * every call to the program's own callback. The stream-finished callback is passed the
 * program's own user data too. Nothing else changes. */
#define _GNU_SOURCE
#include <portaudio.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    PaStream* stream;
    PaStreamCallback* callback;
    PaStreamFinishedCallback* finished;
    void* user;
    int seen;
} Wrapped;

/* A benchmark opens a few dozen streams: entries are never reused. */
enum { MAX_STREAMS = 4096 };
static Wrapped g_streams[MAX_STREAMS];
static int g_count = 0;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

static void note_first_capture(void) {
    const char* path = getenv("QUORVEL_BENCH_CAPTURE_FILE");
    if (path == NULL) {
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    int length = snprintf(line, sizeof line, "%lld\n",
                          (long long)now.tv_sec * 1000000000LL + (long long)now.tv_nsec);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, line, (size_t)length);
        close(fd);
    }
}

static int first_capture_callback(const void* input, void* output, unsigned long frames,
                                  const PaStreamCallbackTimeInfo* time,
                                  PaStreamCallbackFlags flags, void* user) {
    Wrapped* wrapped = user;
    if (!wrapped->seen) {
        wrapped->seen = 1;
        note_first_capture();
    }
    return wrapped->callback(input, output, frames, time, flags, wrapped->user);
}

static void finished_callback(void* user) {
    Wrapped* wrapped = user;
    if (wrapped->finished != NULL) {
        wrapped->finished(wrapped->user);
    }
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double rate, unsigned long frames,
                      PaStreamFlags flags, PaStreamCallback* callback, void* user) {
    typedef PaError (*OpenFn)(PaStream**, const PaStreamParameters*,
                              const PaStreamParameters*, double, unsigned long, PaStreamFlags,
                              PaStreamCallback*, void*);
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "Pa_OpenStream");
    if (input == NULL || callback == NULL) {
        return real(stream, input, output, rate, frames, flags, callback, user);
    }
    pthread_mutex_lock(&g_mutex);
    Wrapped* wrapped = g_count < MAX_STREAMS ? &g_streams[g_count++] : NULL;
    pthread_mutex_unlock(&g_mutex);
    if (wrapped == NULL) {
        return real(stream, input, output, rate, frames, flags, callback, user);
    }
    wrapped->callback = callback;
    wrapped->user = user;
    PaError result =
        real(stream, input, output, rate, frames, flags, &first_capture_callback, wrapped);
    wrapped->stream = result == paNoError ? *stream : NULL;
    return result;
}

PaError Pa_SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) {
    typedef PaError (*SetFn)(PaStream*, PaStreamFinishedCallback*);
    SetFn real = (SetFn)dlsym(RTLD_NEXT, "Pa_SetStreamFinishedCallback");
    Wrapped* wrapped = NULL;
    pthread_mutex_lock(&g_mutex);
    for (int i = g_count - 1; i >= 0 && wrapped == NULL; --i) {
        if (g_streams[i].stream == stream) {
            wrapped = &g_streams[i];
        }
    }
    pthread_mutex_unlock(&g_mutex);
    if (wrapped == NULL) {
        return real(stream, finished);
    }
    wrapped->finished = finished;
    return real(stream, &finished_callback);
}
