/* A wall clock that a test steps, preloaded into the engine and its
 * clients: every read of the real-time clock (clock_gettime of
 * CLOCK_REALTIME, gettimeofday, time) gets the seconds that the 8-byte file
 * named by VAKT_TEST_WALL_STEP holds at that moment, as when a host's clock
 * is set. The monotonic clocks are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static pthread_once_t once = PTHREAD_ONCE_INIT;
static clock_gettime_fn real_clock_gettime;
static const int64_t* step;

static void load(void)
{
    real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    const char* path = getenv("VAKT_TEST_WALL_STEP");
    if (path == NULL) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* map = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) step = (const int64_t*)map;
}

static int64_t seconds_stepped(void)
{
    return step != NULL ? __atomic_load_n(step, __ATOMIC_RELAXED) : 0;
}

static int wall(struct timespec* ts)
{
    pthread_once(&once, load);
    if (real_clock_gettime == NULL || real_clock_gettime(CLOCK_REALTIME, ts) != 0) return -1;
    ts->tv_sec += (time_t)seconds_stepped();
    return 0;
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
        return wall(ts);
    }
    pthread_once(&once, load);
    return real_clock_gettime != NULL ? real_clock_gettime(id, ts) : -1;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz)
{
    (void)tz;
    struct timespec ts;
    if (wall(&ts) != 0) return -1;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = (suseconds_t)(ts.tv_nsec / 1000);
    return 0;
}

time_t time(time_t* out)
{
    struct timespec ts;
    if (wall(&ts) != 0) return (time_t)-1;
    if (out != NULL) *out = ts.tv_sec;
    return ts.tv_sec;
}
