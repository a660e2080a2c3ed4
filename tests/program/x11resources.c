/* Sets the X resources of the display (the root window's RESOURCE_MANAGER
 * property, what xrdb writes), so that a program started afterwards reads
 * them, Xft.dpi among them; an empty text removes them.
 * Usage: x11resources 'Xft.dpi:\t192\n' */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s RESOURCES\n", argv[0]);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x11resources: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    xcb_void_cookie_t ck;
    if (argv[1][0])
        ck = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                                         (uint32_t)strlen(argv[1]), argv[1]);
    else
        ck = xcb_delete_property_checked(c, root, XCB_ATOM_RESOURCE_MANAGER);
    xcb_generic_error_t *err = xcb_request_check(c, ck);
    xcb_disconnect(c);
    if (err) {
        fprintf(stderr, "x11resources: the display refused the resources\n");
        free(err);
        return 1;
    }
    return 0;
}
