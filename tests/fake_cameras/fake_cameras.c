/*
 * Holds a lock-guarded list of fake cameras and presents it to GStreamer through a device
 * provider. Plugging and unplugging edit that list and, while a provider is started, add or remove
 * the matching GstDevice; a polled text file can drive the same two calls. Opening a device gives
 * a live videotestsrc whose buffers pass a probe, and the probe makes the stream fail once the
 * camera's unplugged flag is set. The camera record is reference counted because the list, the
 * devices and the probes of running streams hold it and let go at different times. Devices are
 * added to and removed from the provider after gLock is released.
 */
#include "fake_cameras.h"

#include <stdio.h>
#include <string.h>

#define FAKE_PROVIDER_NAME "glimvexfakecameras"

/* One camera as the test sees it; shared by its GstDevice and its streams. */
typedef struct {
  /* Starts at 1 for the list in gCameras; device_for and each pad probe add their own. */
  gint refs;
  gchar* name;
  gchar* pattern;
  gchar* caps; /* what the device says it offers */
  /* Set by unplug and read by on_buffer on the streaming thread, which does not take gLock. */
  gint unplugged; /* atomic */
} FakeCamera;

/* "PATTERN" or "PATTERN|CAPS": the caps are the modes the device lists. */
static FakeCamera* camera_new(const char* name, const char* pattern) {
  FakeCamera* c = g_new0(FakeCamera, 1);
  c->refs = 1;
  c->name = g_strdup(name);
  const char* bar = pattern ? strchr(pattern, '|') : NULL;
  /* "red|video/x-raw,width=640" splits into the pattern "red" and the caps after the bar; without
     a bar the whole text is the pattern. */
  c->pattern = bar ? g_strndup(pattern, (gsize)(bar - pattern)) : g_strdup(pattern ? pattern : "");
  if (!*c->pattern) {
    g_free(c->pattern);
    c->pattern = g_strdup("smpte");
  }
  /* A bar with nothing behind it counts as no caps. */
  c->caps = g_strdup(bar && bar[1] ? bar + 1 : "video/x-raw");
  return c;
}
static FakeCamera* camera_ref(FakeCamera* c) {
  g_atomic_int_inc(&c->refs);
  return c;
}
/* Takes a gpointer so that it can serve as the destroy callback of the pad probe. */
static void camera_unref(gpointer p) {
  FakeCamera* c = p;
  if (!g_atomic_int_dec_and_test(&c->refs)) return;
  g_free(c->name);
  g_free(c->pattern);
  g_free(c->caps);
  g_free(c);
}

/* ---- the device ---- */

#define FAKE_TYPE_DEVICE (fake_device_get_type())
G_DECLARE_FINAL_TYPE(FakeDevice, fake_device, FAKE, DEVICE, GstDevice)
struct _FakeDevice {
  GstDevice parent;
  /* An owned reference, filled in by device_for after construction, so it is still null if the
     object dies before that. */
  FakeCamera* camera;
};
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

/* A stream of an unplugged camera fails once, then drops everything. */
static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)info;
  FakeCamera* c = data;
  if (!g_atomic_int_get(&c->unplugged)) return GST_PAD_PROBE_OK;
  GstElement* src = GST_ELEMENT(gst_pad_get_parent(pad));
  if (src) {
    /* The mark sits on the element, not on the camera, so two streams of one camera report one
       error each. */
    if (!g_object_get_data(G_OBJECT(src), "glimvex-fake-failed")) {
      g_object_set_data(G_OBJECT(src), "glimvex-fake-failed", GINT_TO_POINTER(1));
      GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "the fake camera was unplugged");
      /* The message copies the error, which is why err is still freed here. */
      gst_element_post_message(src, gst_message_new_error(GST_OBJECT(src), err, "fake camera"));
      g_error_free(err);
    }
    gst_object_unref(src);
  }
  return GST_PAD_PROBE_DROP;
}

/* Guards gCameras, gDevices, gStarted and the pattern text of the cameras. It is not recursive, so
   functions that lock it must be called without it. */
static GMutex gLock;

static GstElement* fake_device_create_element(GstDevice* device, const gchar* name) {
  FakeDevice* self = FAKE_DEVICE(device);
  g_mutex_lock(&gLock);
  /* A copy, because a plug of the same name may free and replace the text as soon as the lock is
     released. */
  gchar* pattern = g_strdup(self->camera->pattern);
  g_mutex_unlock(&gLock);
  if (strcmp(pattern, "busy") == 0) {
    /* Held by another program: listed, but it cannot be opened. */
    g_free(pattern);
    /* The element is made, but /dev/null is not a folder, so opening a path below it fails when
       the pipeline starts. */
    GstElement* held = gst_element_factory_make("filesrc", name);
    if (held) g_object_set(held, "location", "/dev/null/glimvex-fake-camera-busy", NULL);
    return held;
  }
  GstElement* src = gst_element_factory_make("videotestsrc", name);
  if (!src) {
    g_free(pattern);
    return NULL;
  }
  /* Turns the pattern's nick, such as "red", into the enum value of the property. */
  gst_util_set_object_arg(G_OBJECT(src), "pattern", pattern);
  g_free(pattern);
  g_object_set(src, "is-live", TRUE, NULL);
  GstPad* pad = gst_element_get_static_pad(src, "src");
  /* The probe owns a camera reference, given back through camera_unref when the probe goes. The
     flag can thus still be read after unplug has dropped the list's reference. */
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, camera_ref(self->camera), camera_unref);
  gst_object_unref(pad);
  return src;
}

static void fake_device_finalize(GObject* object) {
  FakeDevice* self = FAKE_DEVICE(object);
  if (self->camera) camera_unref(self->camera);
  G_OBJECT_CLASS(fake_device_parent_class)->finalize(object);
}

static void fake_device_class_init(FakeDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = fake_device_create_element;
  G_OBJECT_CLASS(klass)->finalize = fake_device_finalize;
}
static void fake_device_init(FakeDevice* self) { (void)self; }

/* Returns a floating reference: the caller either sinks it or hands it to the provider's add call.
   Caps text that does not parse falls back to plain video/x-raw. */
static GstDevice* device_for(FakeCamera* c) {
  GstCaps* caps = gst_caps_from_string(c->caps);
  if (!caps) caps = gst_caps_new_empty_simple("video/x-raw");
  GstStructure* props = gst_structure_new("fake-camera-properties", "device.api", G_TYPE_STRING, "fake", NULL);
  FakeDevice* d = g_object_new(FAKE_TYPE_DEVICE, "display-name", c->name, "device-class", "Video/Source", "caps",
                               caps, "properties", props, NULL);
  gst_caps_unref(caps);
  gst_structure_free(props);
  d->camera = camera_ref(c);
  return GST_DEVICE(d);
}

/* ---- the provider ---- */

#define FAKE_TYPE_PROVIDER (fake_provider_get_type())
G_DECLARE_FINAL_TYPE(FakeProvider, fake_provider, FAKE, PROVIDER, GstDeviceProvider)
struct _FakeProvider {
  GstDeviceProvider parent;
  GThread* watcher;
  gint stopping; /* atomic */
};
G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

/* The cameras plugged in now, and the provider while it is monitored. */
static GList* gCameras = NULL; /* FakeCamera*, plug order */
/* Holds a reference of its own per device, so that unplug can find the object belonging to a
   camera and stop can withdraw them all. */
static GList* gDevices = NULL; /* GstDevice* announced by the started provider */
/* Borrowed, valid between start and stop; code that uses it after unlocking takes a reference
   first. */
static FakeProvider* gStarted = NULL;

/* The caller holds gLock, and the result is valid no longer than that unless a reference is taken. */
static FakeCamera* find_camera(const char* name) {
  for (GList* l = gCameras; l; l = l->next)
    if (strcmp(((FakeCamera*)l->data)->name, name) == 0) return l->data;
  return NULL;
}

/* A known name gets its new pattern only: running streams keep the old one, later ones use the
   new, and the caps stay as they were. An empty pattern changes nothing. */
void glimvex_fake_cameras_plug(const char* name, const char* pattern) {
  g_mutex_lock(&gLock);
  FakeCamera* present = find_camera(name);
  if (present) {
    /* The same camera, now showing something else (or no longer busy):
       no device message, as with a real camera that another program lets go. */
    const char* bar = pattern ? strchr(pattern, '|') : NULL;
    gchar* shown = bar ? g_strndup(pattern, (gsize)(bar - pattern)) : g_strdup(pattern ? pattern : "");
    if (*shown && strcmp(present->pattern, shown) != 0) {
      g_free(present->pattern);
      present->pattern = shown;
    } else {
      g_free(shown);
    }
    g_mutex_unlock(&gLock);
    return;
  }
  FakeCamera* c = camera_new(name, pattern);
  gCameras = g_list_append(gCameras, c);
  GstDevice* announce = NULL;
  FakeProvider* provider = gStarted ? gst_object_ref(gStarted) : NULL;
  if (provider) {
    announce = device_for(c);
    /* Taking a reference leaves the floating one in place, so the list has its own and the add
       call below still finds one to sink. */
    gDevices = g_list_append(gDevices, gst_object_ref(announce));
  }
  g_mutex_unlock(&gLock);
  if (provider) {
    gst_device_provider_device_add(GST_DEVICE_PROVIDER(provider), announce); /* takes the floating ref */
    gst_object_unref(provider);
  }
}

void glimvex_fake_cameras_unplug(const char* name) {
  g_mutex_lock(&gLock);
  FakeCamera* c = find_camera(name);
  if (!c) {
    g_mutex_unlock(&gLock);
    return;
  }
  /* Running streams share this record, so their next buffer meets the flag and posts the error. */
  g_atomic_int_set(&c->unplugged, 1);
  gCameras = g_list_remove(gCameras, c);
  GstDevice* gone = NULL;
  for (GList* l = gDevices; l; l = l->next)
    if (FAKE_DEVICE(l->data)->camera == c) {
      /* The list's reference passes to gone and is dropped at the end, whether or not a provider
         is running. */
      gone = l->data;
      gDevices = g_list_delete_link(gDevices, l);
      break;
    }
  FakeProvider* provider = gStarted && gone ? gst_object_ref(gStarted) : NULL;
  g_mutex_unlock(&gLock);
  if (provider) {
    gst_device_provider_device_remove(GST_DEVICE_PROVIDER(provider), gone);
    gst_object_unref(provider);
  }
  if (gone) gst_object_unref(gone);
  camera_unref(c);
}

void glimvex_fake_cameras_unplug_all(void) {
  for (;;) {
    g_mutex_lock(&gLock);
    /* One copied name per turn: unplug takes gLock itself and may free the camera with its name. */
    gchar* name = gCameras ? g_strdup(((FakeCamera*)gCameras->data)->name) : NULL;
    g_mutex_unlock(&gLock);
    if (!name) return;
    glimvex_fake_cameras_unplug(name);
    g_free(name);
  }
}

/* $GLIMVEX_FAKE_CAMERAS: the cameras are the file's lines. */
static void follow_file(void) {
  const char* path = g_getenv("GLIMVEX_FAKE_CAMERAS");
  if (!path) return;
  gchar* text = NULL;
  /* A file that cannot be read counts as empty, which unplugs the cameras that are present. */
  if (!g_file_get_contents(path, &text, NULL, NULL)) text = g_strdup("");
  gchar** lines = g_strsplit(text, "\n", -1);
  GHashTable* wanted = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (gchar** l = lines; *l; ++l) {
    /* Trimming and cutting at the first bar work in place, so afterwards the entry in lines is the
       bare name, as the last loop needs. "Cam A|red|video/x-raw" gives the key "Cam A" and the
       value "red|video/x-raw", which plug splits again. */
    gchar* line = g_strstrip(*l);
    if (!*line) continue;
    gchar* bar = strchr(line, '|');
    if (bar) *bar = '\0';
    /* With a name on two lines, the later pattern replaces the earlier one. */
    g_hash_table_replace(wanted, g_strdup(line), g_strdup(bar ? bar + 1 : ""));
  }
  /* Gone first, then new ones in the file's order. */
  g_mutex_lock(&gLock);
  /* Names are copied under the lock, since unplug locks for itself and frees what it removes. */
  GList* present = NULL;
  for (GList* l = gCameras; l; l = l->next) present = g_list_append(present, g_strdup(((FakeCamera*)l->data)->name));
  g_mutex_unlock(&gLock);
  for (GList* l = present; l; l = l->next)
    if (!g_hash_table_contains(wanted, l->data)) glimvex_fake_cameras_unplug(l->data);
  g_list_free_full(present, g_free);
  for (gchar** l = lines; *l; ++l) {
    if (!**l) continue;
    const gchar* pattern = g_hash_table_lookup(wanted, *l);
    if (pattern) glimvex_fake_cameras_plug(*l, pattern);
  }
  g_hash_table_unref(wanted);
  g_strfreev(lines);
  g_free(text);
}

/* Checks the file about every 50 ms; stop can therefore wait for roughly one sleep. */
static gpointer watch_file(gpointer data) {
  FakeProvider* self = data;
  while (!g_atomic_int_get(&self->stopping)) {
    follow_file();
    g_usleep(50 * 1000);
  }
  return NULL;
}

static GList* fake_provider_probe(GstDeviceProvider* provider) {
  (void)provider;
  follow_file();
  GList* out = NULL;
  g_mutex_lock(&gLock);
  /* Sinking turns the floating reference into a full one, which the caller of probe receives. */
  for (GList* l = gCameras; l; l = l->next) out = g_list_append(out, gst_object_ref_sink(device_for(l->data)));
  g_mutex_unlock(&gLock);
  return out;
}

static gboolean fake_provider_start(GstDeviceProvider* provider) {
  FakeProvider* self = FAKE_PROVIDER(provider);
  /* Read before gStarted is set, so cameras already in the file are announced by the loop below
     and not a second time by plug. */
  follow_file();
  g_mutex_lock(&gLock);
  gStarted = self;
  GList* announce = NULL;
  for (GList* l = gCameras; l; l = l->next) {
    GstDevice* d = device_for(l->data);
    gDevices = g_list_append(gDevices, gst_object_ref(d));
    announce = g_list_append(announce, d);
  }
  g_mutex_unlock(&gLock);
  for (GList* l = announce; l; l = l->next) gst_device_provider_device_add(provider, l->data);
  /* The add calls took the floating references, so just the list nodes are freed. */
  g_list_free(announce);
  /* Cleared before the thread starts; after an earlier stop the flag is still 1 and would end the
     watcher at once. */
  g_atomic_int_set(&self->stopping, 0);
  if (g_getenv("GLIMVEX_FAKE_CAMERAS")) self->watcher = g_thread_new("fake-cameras", watch_file, self);
  return TRUE;
}

static void fake_provider_stop(GstDeviceProvider* provider) {
  FakeProvider* self = FAKE_PROVIDER(provider);
  g_atomic_int_set(&self->stopping, 1);
  /* Joined before gLock is taken, because the watcher needs that lock to finish its round. */
  if (self->watcher) g_thread_join(self->watcher);
  self->watcher = NULL;
  g_mutex_lock(&gLock);
  gStarted = NULL;
  GList* devices = gDevices;
  gDevices = NULL;
  g_mutex_unlock(&gLock);
  for (GList* l = devices; l; l = l->next) gst_device_provider_device_remove(provider, l->data);
  g_list_free_full(devices, gst_object_unref);
}

static void fake_provider_class_init(FakeProviderClass* klass) {
  GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
  dp->probe = fake_provider_probe;
  dp->start = fake_provider_start;
  dp->stop = fake_provider_stop;
  gst_device_provider_class_set_static_metadata(dp, "Glimvex fake cameras", "Source/Video",
                                                "Cameras that tests plug in and unplug", "Glimvex tests");
}

static void fake_provider_init(FakeProvider* self) {
  /* The machine's own cameras stay out of the tests. */
  GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
  for (GList* l = factories; l; l = l->next) {
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(l->data));
    if (strcmp(name, FAKE_PROVIDER_NAME) != 0) gst_device_provider_hide_provider(GST_DEVICE_PROVIDER(self), name);
  }
  gst_plugin_feature_list_free(factories);
}

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, FAKE_PROVIDER_NAME, GST_RANK_PRIMARY, FAKE_TYPE_PROVIDER);
}

#ifdef GLIMVEX_FAKE_CAMERAS_PLUGIN
#define PACKAGE "glimvex-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, glimvexfakecameras, "Fake cameras for the Glimvex tests",
                  plugin_init, "1.0", "LGPL", "glimvex-tests", "https://localhost/")
#else
gboolean glimvex_fake_cameras_register(void) {
  static gsize done = 0;
  static gboolean ok = FALSE;
  if (g_once_init_enter(&done)) {
    ok = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "glimvexfakecameras",
                                    "Fake cameras for the Glimvex tests", plugin_init, "1.0", "LGPL",
                                    "glimvex-tests", "glimvex-tests", "https://localhost/");
    /* Marks the attempt as done even when it failed: later calls return the same result and do not
       register again. */
    g_once_init_leave(&done, 1);
  }
  return ok;
}
#endif
