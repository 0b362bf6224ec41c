/* A GStreamer device provider of fake cameras for the tests: cameras that
 * the device monitor lists (class "Video/Source") and that open as live test
 * patterns, which the test plugs in and unplugs at will. While it is
 * registered it hides every other device provider, so the machine's real
 * cameras never show in a test.
 *
 * Two ways to drive it:
 *  - in the test process: glimvex_fake_cameras_register(), then plug/unplug;
 *  - in the glimvex program: GST_PLUGIN_PATH names the folder of the plugin
 *    built from this file, and $GLIMVEX_FAKE_CAMERAS names a text file with
 *    one camera per line, "NAME|PATTERN" (a videotestsrc pattern nick such as
 *    "red") or "NAME|PATTERN|CAPS" (the modes the device lists, as GStreamer
 *    caps; "video/x-raw" without them); the provider follows the file's
 *    changes while it is monitored.
 * An unplugged camera's running streams fail with a resource read error, as
 * a v4l2src does when its camera goes away. */
#ifndef GLIMVEX_FAKE_CAMERAS_H
#define GLIMVEX_FAKE_CAMERAS_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean glimvex_fake_cameras_register(void);
void glimvex_fake_cameras_plug(const char* name, const char* pattern);
void glimvex_fake_cameras_unplug(const char* name);
void glimvex_fake_cameras_unplug_all(void);

G_END_DECLS

#endif
