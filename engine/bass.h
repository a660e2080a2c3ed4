/*
 * bass.h - the C interface of the Korvel Vavur stream engine (libbass.so on
 * Linux, bass.dll on Windows).
 *
 * The engine opens an internet radio stream by URL (HTTP, HTTPS, Shoutcast
 * ICY, playlists), downloads it into a bounded buffer on a thread of its own,
 * strips and keeps the in-stream metadata, decodes it and plays it on the
 * default audio output. The player loads this library at run time and looks
 * the calls up by name, so names, argument lists and constant values are
 * fixed: never change one, only add.
 *
 * Ownership: a stream handle (HSTREAM) is owned by the caller from
 * BASS_StreamCreateURL until BASS_StreamFree, or until the engine releases it
 * by itself (BASS_STREAM_AUTOFREE after a stop or the end of the stream).
 * Releasing a handle twice, or releasing 0, is harmless.
 *
 * Threads: every call may be made from any thread. The engine runs per
 * stream a download thread (libcurl, metadata) and a decode thread (libmpg123
 * for MP3, libfaad, libvorbis, libopus, libFLAC for the others),
 * and one audio output thread (SDL2) that only mixes decoded samples. META
 * syncs run on the stream's download thread as a block arrives (on its
 * decode thread for a new logical stream of an Ogg stream), END syncs on
 * its decode thread once the last sample has been played (a stream stopped
 * before that ends only once it has played again); a sync may call any
 * call here but BASS_Init and BASS_Free, including BASS_ChannelGetTags and
 * BASS_StreamFree on its own stream. Once BASS_StreamFree has returned (also
 * for a handle the engine released by itself: it then waits for the
 * stream's threads and fails with BASS_ERROR_HANDLE), no sync and no thread
 * of that stream runs again, except when called from that stream's own
 * sync: then once the sync returns. Once BASS_Free has returned, nothing
 * of the engine runs; the library may be unloaded. BASS_Init and BASS_Free
 * may be called from several threads: they take turns.
 *
 * Buffering: BASS_FILEPOS_END is the size of the download buffer, sized from
 * the stream's bit rate (icy-br, else a guess from the content type) for
 * BASS_CONFIG_NET_BUFFER ms of audio held to between 0.5 s and 0.75 s, and
 * to between 4 KiB and 512 KiB (so a stream under 44 kbit/s gets a little
 * more time): a player that waits for 75 % of END then starts after some
 * 0.56 s of audio, soon even on a server without a burst-on-connect.
 * Behind END the download keeps up to 10 s of a burst (at most 2 MiB), and
 * 0.5 s of decoded audio is kept ahead of the output, so playback survives
 * a network stall as long as what is buffered lasts. The download pauses while its buffer is full: memory stays bounded
 * however long a stream plays.
 *
 * Limits against hostile servers: the response head must be complete within
 * BASS_CONFIG_NET_TIMEOUT (at most 32 KiB, 200 lines); the body may be silent
 * for at most BASS_CONFIG_NET_READTIMEOUT; 5 redirects; a metadata block is
 * at most 4080 bytes; a playlist is read up to 64 KiB, 32 entries, 3 levels
 * deep, and at most 8 URLs are tried per BASS_StreamCreateURL; only http and
 * https URLs are ever opened.
 *
 * Errors: a failing call returns 0 (or -1 for 64-bit positions, NULL for
 * pointers) and sets a per-thread code read with BASS_ErrorGetCode;
 * BASS_ErrorText gives a short English text for a code, for logs.
 *
 * Exit: a program may end without BASS_Free, also while streams play; their
 * threads and the audio output then run on until the process is gone, but
 * never into freed memory.
 */
#ifndef KORVEL_BASS_H
#define KORVEL_BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BASSDEF(f) __declspec(dllexport) __stdcall f
#define BASSCALL __stdcall
#else
#define BASSDEF(f) f
#define BASSCALL
#endif

#if defined(_WIN32)
/* The system's own types: a caller that includes <windows.h> too (curl and
 * SDL do) must not see two definitions of them. Winsock 2 first: <windows.h>
 * alone brings the old winsock.h, which clashes with curl's. */
#include <winsock2.h>

#include <windows.h>
#else
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif
typedef uint64_t QWORD;

typedef DWORD HSTREAM; /* a stream */
typedef DWORD HSYNC;   /* a sync registered on a stream */
typedef DWORD HPLUGIN; /* a loaded plug-in */

/* Version of this interface, as BASS_GetVersion reports it: 0xAABBCCDD. */
#define BASSVERSION 0x02040000

/* Error codes, in numeric order. Numbered explicitly; a code is never
 * renumbered or removed, only new ones added. BASS_ErrorText names each. */
#define BASS_ERROR_UNKNOWN -1 /* anything else */
#define BASS_OK 0
#define BASS_ERROR_MEM 1       /* out of memory */
#define BASS_ERROR_FILEOPEN 2  /* the URL could not be opened (connect failed, HTTP error status) */
#define BASS_ERROR_DRIVER 3    /* no audio output available */
#define BASS_ERROR_HANDLE 5    /* not a valid handle */
#define BASS_ERROR_FORMAT 6    /* output format not supported (BASS_Init: 8000 to 192000 Hz) */
#define BASS_ERROR_INIT 8      /* BASS_Init has not succeeded */
#define BASS_ERROR_SSL 10      /* TLS could not be set up or the certificate was refused */
#define BASS_ERROR_ALREADY 14  /* already initialised */
#define BASS_ERROR_ILLTYPE 19  /* illegal type (tag or sync kind) */
#define BASS_ERROR_ILLPARAM 20 /* an illegal parameter */
#define BASS_ERROR_DEVICE 23   /* illegal device number */
#define BASS_ERROR_NOPLAY 24   /* not playing */
#define BASS_ERROR_NONET 32    /* no network connection could be made */
#define BASS_ERROR_NOTAVAIL 37 /* requested data is not available */
#define BASS_ERROR_TIMEOUT 40  /* the connection timed out */
#define BASS_ERROR_FILEFORM 41 /* unsupported file or stream format */
#define BASS_ERROR_PROTOCOL 44 /* the server spoke something we don't understand */

/* BASS_SetConfig / BASS_GetConfig options. */
#define BASS_CONFIG_NET_TIMEOUT 11 /* connect time-out in ms (default 5000, at least 100) */
#define BASS_CONFIG_NET_BUFFER 12  /* download buffer length in ms of audio (default 5000; END uses 500 to 750) */
#define BASS_CONFIG_NET_PREBUF \
    15 /* percentage of the buffer filled before playback starts (default 75; 0 = caller buffers) */
#define BASS_CONFIG_NET_PLAYLIST 21    /* 1 = follow PLS / M3U playlist URLs in BASS_StreamCreateURL (default 0) */
#define BASS_CONFIG_NET_READTIMEOUT \
    37 /* ms of silence in the body after which the download ends (default 5000, at least 100) */
/* BASS_SetConfigPtr / BASS_GetConfigPtr options (text, copied by the engine).
 * The text BASS_GetConfigPtr returns stays valid until the library is
 * unloaded, whatever any thread sets later. */
#define BASS_CONFIG_NET_AGENT 16 /* User-Agent header */
#define BASS_CONFIG_NET_PROXY 17 /* "[user:pass@]host:port", NULL = none */

/* BASS_Init: device -1 or 1 is the default output (SDL2); any other device
 * fails with BASS_ERROR_DEVICE. Flags, window and GUID are not used. */

/* Flags of BASS_StreamCreateURL and BASS_PluginLoad. BASS_StreamCreateURL
 * blocks until the response head has arrived and the format is probed; a
 * DOWNLOADPROC is not supported (BASS_ERROR_NOTAVAIL). BASS_PluginLoad never
 * loads code (the built-in decoders cover every supported format): it returns 0 with
 * BASS_ERROR_FILEOPEN for a missing file, BASS_ERROR_FILEFORM otherwise. */
#define BASS_STREAM_AUTOFREE 0x40000 /* release the stream when it stops or ends */
#define BASS_STREAM_BLOCK 0x100000   /* download in blocks into a bounded buffer (no seeking) */
#define BASS_STREAM_STATUS 0x800000  /* keep the response headers (BASS_TAG_HTTP / BASS_TAG_ICY) */
#define BASS_UNICODE 0x80000000      /* text arguments are UTF-8 (Linux) or UTF-16 (Windows) */

/* BASS_StreamGetFilePosition modes. */
#define BASS_FILEPOS_CURRENT 0   /* bytes handed to the decoder so far */
#define BASS_FILEPOS_DOWNLOAD 1  /* bytes downloaded so far */
#define BASS_FILEPOS_END 2       /* with BASS_STREAM_BLOCK: size of the download buffer */
#define BASS_FILEPOS_START 3     /* 0 */
#define BASS_FILEPOS_CONNECTED 4 /* 1 while the download connection is open, 0 once it has ended */
#define BASS_FILEPOS_BUFFER 5    /* bytes waiting in the download buffer */

/* BASS_ChannelGetTags kinds. */
#define BASS_TAG_OGG \
    2 /* Ogg comments of the current logical stream: zero-terminated UTF-8 lines, closed by an empty line */
#define BASS_TAG_HTTP 3 /* HTTP response headers: zero-terminated lines, closed by an empty line */
#define BASS_TAG_ICY 4  /* ICY response headers: same form */
#define BASS_TAG_META 5 /* the newest in-stream metadata block: one zero-terminated line */

/* BASS_ChannelSetSync kinds. */
#define BASS_SYNC_END 2              /* the stream ended */
#define BASS_SYNC_META 4             /* a new metadata block arrived */
#define BASS_SYNC_MIXTIME 0x40000000 /* accepted and ignored: syncs always run at arrival */

/* BASS_ChannelIsActive results. */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2 /* playing, but the buffer ran dry */
#define BASS_ACTIVE_PAUSED 3

/* BASS_ChannelSetAttribute / GetAttribute. */
#define BASS_ATTRIB_VOL 2 /* 0.0 silent .. 1.0 full */
#define BASS_ATTRIB_BITRATE \
    12 /* read only: kbit/s the stream has delivered per second of audio decoded so far (0 before 4 s) */

/* What a stream's station sends, as BASS_ChannelGetInfo tells it: the
 * sample rate and channel count before the engine's conversion to the
 * output, and the codec. 0 while the decoder has not found them. */
#define BASS_CTYPE_STREAM_OGG 0x10002 /* Ogg Vorbis */
#define BASS_CTYPE_STREAM_MP1 0x10003
#define BASS_CTYPE_STREAM_MP2 0x10004
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_WAV_PCM 0x50001
#define BASS_CTYPE_STREAM_FLAC 0x10900
#define BASS_CTYPE_STREAM_FLAC_OGG 0x10901
#define BASS_CTYPE_STREAM_AAC 0x10b00  /* ADTS AAC, HE-AAC included */
#define BASS_CTYPE_STREAM_OPUS 0x11200 /* Ogg Opus */

typedef struct {
    DWORD freq;           /* sample rate of the station's stream, Hz */
    DWORD chans;          /* its channels */
    DWORD flags;          /* the BASS_STREAM_* flags the stream was created with */
    DWORD ctype;          /* BASS_CTYPE_* */
    DWORD origres;        /* 0: not told */
    HPLUGIN plugin;       /* 0: the engine's own decoders */
    DWORD sample;         /* 0 */
    const char *filename; /* NULL for a stream from a URL */
} BASS_CHANNELINFO;

typedef void(BASSCALL SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, void *user);
typedef void(BASSCALL DOWNLOADPROC)(const void *buffer, DWORD length, void *user);

/* The engine is built with hidden visibility; these calls are its exports. */
#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility push(default)
#endif

/* Library-wide. Any thread; a sync callback may call all but BASS_Init and
 * BASS_Free. */
BOOL BASSDEF(BASS_Init)(int device, DWORD freq, DWORD flags, void *win, const void *dsguid);
BOOL BASSDEF(BASS_Free)(void);
DWORD BASSDEF(BASS_GetVersion)(void);
int BASSDEF(BASS_ErrorGetCode)(void);
/* What an error code means, as a short English text for logs and
 * developers (never for listeners); a code this engine does not know gives
 * a generic text, never NULL. The text is static. */
const char *BASSDEF(BASS_ErrorText)(int code);
BOOL BASSDEF(BASS_SetConfig)(DWORD option, DWORD value);
DWORD BASSDEF(BASS_GetConfig)(DWORD option);
BOOL BASSDEF(BASS_SetConfigPtr)(DWORD option, const void *value);
const void *BASSDEF(BASS_GetConfigPtr)(DWORD option);
HPLUGIN BASSDEF(BASS_PluginLoad)(const char *file, DWORD flags);
/* The output's master level over every stream, 0.0 silent .. 1.0 full
 * (above 1 counts as 1), on top of each stream's BASS_ATTRIB_VOL. Where the
 * sound server can apply it (PulseAudio) a change is heard within some
 * 50 ms, ramped, however much the output has queued; elsewhere as a
 * stream's volume is, within the next device period. BASS_Init sets it to
 * 1. Fails with BASS_ERROR_INIT before BASS_Init, BASS_ERROR_ILLPARAM for a
 * negative level or NaN; BASS_GetVolume then returns -1. */
BOOL BASSDEF(BASS_SetVolume)(float volume);
float BASSDEF(BASS_GetVolume)(void);

/* Streams. */
HSTREAM BASSDEF(BASS_StreamCreateURL)(const char *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user);
BOOL BASSDEF(BASS_StreamFree)(HSTREAM handle);
QWORD BASSDEF(BASS_StreamGetFilePosition)(HSTREAM handle, DWORD mode);

/* Channels (a stream is a channel). */
const char *BASSDEF(BASS_ChannelGetTags)(DWORD handle, DWORD tags);
HSYNC BASSDEF(BASS_ChannelSetSync)(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc, void *user);
BOOL BASSDEF(BASS_ChannelPlay)(DWORD handle, BOOL restart);
BOOL BASSDEF(BASS_ChannelStop)(DWORD handle);
DWORD BASSDEF(BASS_ChannelIsActive)(DWORD handle);
BOOL BASSDEF(BASS_ChannelSetAttribute)(DWORD handle, DWORD attrib, float value);
BOOL BASSDEF(BASS_ChannelGetAttribute)(DWORD handle, DWORD attrib, float *value);
BOOL BASSDEF(BASS_ChannelGetInfo)(DWORD handle, BASS_CHANNELINFO *info);

#if defined(__GNUC__) && !defined(_WIN32)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
