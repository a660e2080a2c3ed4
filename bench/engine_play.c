/*
 * engine_play - plays one stream URL through the stream engine the way the
 * player does, for the engine benchmark (bench/engine_bench.py).
 *
 *   engine_play URL
 *
 * Same calls and order as the player: BASS_Init, follow playlists, no engine
 * pre-buffering; create the stream with the player's flags, poll the download
 * buffer until it is more than 75 % full or the connection has ended, read
 * the title, register the metadata sync, play. Prints "playing" once playback
 * has started and "title: TEXT" whenever a title arrives (from the engine's
 * sync thread), each line flushed at once so the benchmark can time it.
 * Runs until SIGTERM/SIGINT, then releases the stream and exits 0.
 */
#include "engine/bass.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stop_requested;

static void on_signal(int sig)
{
    (void)sig;
    stop_requested = 1;
}

static void print_title(DWORD channel)
{
    const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
    const char *p = meta ? strstr(meta, "StreamTitle='") : NULL;
    if (!p)
        return;
    p += 13;
    const char *q = strstr(p, "';");
    printf("title: %.*s\n", (int)(q ? q - p : (long)strlen(p)), p);
    fflush(stdout);
}

static void BASSCALL on_meta(HSYNC sync, DWORD channel, DWORD data, void *user)
{
    (void)sync, (void)data, (void)user;
    print_title(channel);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    if (!BASS_Init(-1, 44100, 0, NULL, NULL)) {
        fprintf(stderr, "no audio output (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);

    const DWORD flags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_BLOCK | BASS_STREAM_AUTOFREE;
    HSTREAM h = BASS_StreamCreateURL(argv[1], 0, flags, NULL, NULL);
    if (!h) {
        fprintf(stderr, "cannot open %s (error %d)\n", argv[1], BASS_ErrorGetCode());
        return 1;
    }
    /* the player's pre-buffer rule; it pumps GUI messages between polls, a
       1 ms nap stands in for that */
    const struct timespec nap = {0, 1000000};
    while (!stop_requested) {
        QWORD end = BASS_StreamGetFilePosition(h, BASS_FILEPOS_END);
        if ((DWORD)end == 0xFFFFFFFFu)
            break;
        long long buffered = (long long)BASS_StreamGetFilePosition(h, BASS_FILEPOS_BUFFER);
        DWORD percent = (DWORD)end ? (DWORD)(buffered * 100 / (long long)(DWORD)end) : 100;
        if (percent > 75)
            break;
        if (BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED) == 0)
            break;
        nanosleep(&nap, NULL);
    }
    print_title(h);
    BASS_ChannelSetSync(h, BASS_SYNC_META, 0, on_meta, NULL);
    BASS_ChannelPlay(h, FALSE);
    printf("playing\n");
    fflush(stdout);

    const struct timespec tick = {0, 50000000};
    while (!stop_requested && BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED)
        nanosleep(&tick, NULL);
    BASS_StreamFree(h);
    return 0;
}
