// Kept apart from the rest of the backend: Xlib's macros (None, Status…)
// clash with ordinary C++ names.
#include "shell/gtk/x11_rendering.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace hm::shell::gtk {

void avoid_blank_rendering_without_dri3()
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
        return;
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "DRI3", &opcode, &first_event, &first_error))
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
#endif
}

}
