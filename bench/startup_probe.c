/* Measures a GUI program's start the way a listener sees it: from the fork
 * that starts it to the moment the X server maps its top-level window with
 * the given name, then asks the window to close (WM_DELETE_WINDOW) and
 * reports the exit status and the peak resident memory of the whole run.
 *
 *   startup_probe WINDOW-NAME TIMEOUT-SECONDS PROGRAM [ARGS...]
 *
 * Prints one line: "map_ms=<float> exit=<status> peak_kib=<int>". Exit status
 * of the probe: 0 when the window appeared and the program ended with 0. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static int has_name(xcb_connection_t *c, xcb_window_t w, const char *name)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), NULL);
    int match = 0;
    if (r) {
        int len = xcb_get_property_value_length(r);
        match = len == (int)strlen(name) && memcmp(xcb_get_property_value(r), name, (size_t)len) == 0;
        free(r);
    }
    return match;
}

static void ask_close(xcb_connection_t *c, xcb_window_t w)
{
    xcb_client_message_event_t ev;
    memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, (const char *)&ev);
    xcb_flush(c);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s WINDOW-NAME TIMEOUT-SECONDS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const char *name = argv[1];
    const double timeout_ms = atof(argv[2]) * 1e3;
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "startup_probe: no display\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    double mapped = -1;
    int fd = xcb_get_file_descriptor(c);
    while (mapped < 0 && now_ms() - t0 < timeout_ms) {
        xcb_generic_event_t *e;
        while ((e = xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                xcb_map_notify_event_t *m = (xcb_map_notify_event_t *)e;
                if (mapped < 0 && has_name(c, m->window, name)) {
                    mapped = now_ms() - t0;
                    ask_close(c, m->window);
                }
            }
            free(e);
        }
        if (mapped >= 0)
            break;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "startup_probe: the program ended before its window appeared\n");
            return 1;
        }
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 5);
    }
    if (mapped < 0)
        kill(pid, SIGTERM);
    int status = 0;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("map_ms=%.1f exit=%d peak_kib=%ld\n", mapped, code, ru.ru_maxrss);
    xcb_disconnect(c);
    return (mapped >= 0 && code == 0) ? 0 : 1;
}
