/* Virtual cameras for the end-to-end tests: GStreamer device providers whose
 * "Video/Source" devices are test patterns of a known colour, and which
 * behave as USB webcams do: a list of modes, the one the chain downstream
 * asks for delivered, raw or as MJPEG.
 *
 * The devices come from LUMENWICK_VCAM_DEVICES, entries separated by ';':
 *   name,WIDTHxHEIGHT,FPS,RRGGBB[,option]...
 * or, when LUMENWICK_VCAM_DEVICES_FILE names a file, from that file's text,
 * read again at every listing: a test rewrites it to unplug a camera (its
 * entry gone; a running camera of that name and path then fails as an
 * unplugged V4L2 camera does) and to plug it back in.
 * Without modes= the camera has one mode, BGR at that size and rate. Options:
 *   modes=M+M+...  the modes the camera offers, in its own order, each
 *                 FORMAT:WIDTHxHEIGHT@FPS with FORMAT a raw format (YUY2,
 *                 NV12, I420, BGR...), MJPG for MJPEG, PNG for a compressed
 *                 format other than MJPEG, or BAYER for a format no
 *                 installed element decodes
 *   jpeg          short for modes=MJPG:WIDTHxHEIGHT@FPS, an MJPEG-only camera
 *   frames=N      the stream ends after N frames, as a camera unplugged
 *                 while it runs
 *   error=N       the stream fails with an error after N frames, as a
 *                 camera whose driver gives up while it runs
 *   pattern=NAME  a videotestsrc pattern instead of the uniform colour
 *                 (ball: a moving picture)
 *   speed=N       the pattern scrolls N pixels a frame to the left
 *   still         the colour is drawn once and that frame sent again and
 *                 again, as a camera hands over frames its hardware filled:
 *                 the camera then costs the process next to nothing, which
 *                 is what measuring the program's own CPU use needs
 *   apart         the camera's own work (drawing, encoding) runs on a
 *                 thread of its own, "source:src", and everything after it
 *                 on the next one, so that a measurement can tell the
 *                 camera's cost from the program's
 *   late=MS       the stream (its format and first frame) starts MS
 *                 milliseconds after the camera is started
 *   stuck=MS      starting the camera (READY to PAUSED) takes MS
 *                 milliseconds and then fails, as PipeWire's source does
 *                 for a stream nothing links
 *   resize=N:WIDTHxHEIGHT:RRGGBB
 *                 after N frames the camera sends frames of another size,
 *                 in another colour, in the same format
 *   unlisted      the device is listed with no caps (ANY), as a provider
 *                 that cannot tell its camera's modes before it runs
 *   path=PATH     the device node, as the V4L2 provider reports it
 *   recover       frames= and error= hold only for the first element made
 *                 of the device: once the program builds its chain again,
 *                 the camera streams on
 *   listing=FILE  the device is listed with the caps written in FILE (caps
 *                 text, as hostile as a driver may make it) instead of its
 *                 modes; what it delivers is still its modes
 *   follow        the camera delivers whatever raw or MJPEG mode the chain
 *                 asks for, at any size and rate
 *   twin          the same camera is also listed by a second provider, as
 *                 PipeWire lists a V4L2 camera (under its api.v4l2.path and
 *                 object.path); that provider hides the first once started
 *   twin=RRGGBB   as twin, and the second provider's listing shows that
 *                 colour, so that a test can tell which listing was opened
 *   early         the camera is listed, V4L2 style, by a provider ranked
 *                 above every other (PipeWire's too), instead of the usual one
 * When the camera starts it prints the mode it delivers on stderr:
 *   virtual camera NAME: CAPS
 * and each time an element is made of a device (the program building its
 * chain, or building it again):
 *   virtual camera element made: NAME
 * The program knows nothing of this: the plugin is found through
 * GST_PLUGIN_PATH like any other. */
#define PACKAGE "lumenwick"
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    gchar *name;
    GstCaps *modes;
    gchar *colour;
    gchar *pattern;
    gint speed;
    gint frames;  /* 0: endless */
    gint errorAfter;  /* 0: never */
    gboolean still;
    gint lateMs;
    gint stuckMs;
    gint resizeAfter;  /* 0: never */
    gint resizeWidth, resizeHeight;
    gchar *resizeColour;
    gchar *path;
    gboolean twin;
    gchar *twinColour;  /* NULL: the camera's own */
    gboolean early;
    gboolean unlisted;
    gboolean apart;
    gboolean recover;
    gchar *listing;
} VcamConfig;

static void vcam_config_free(VcamConfig *config) {
    if (config == NULL) {
        return;
    }
    g_free(config->name);
    gst_caps_unref(config->modes);
    g_free(config->colour);
    g_free(config->pattern);
    g_free(config->resizeColour);
    g_free(config->path);
    g_free(config->listing);
    g_free(config->twinColour);
    g_free(config);
}

/* FORMAT:WIDTHxHEIGHT@FPS as one caps structure. */
static GstStructure *vcam_mode(const gchar *text) {
    char format[32];
    guint width = 0, height = 0, fps = 0;
    if (sscanf(text, "%31[^:]:%ux%u@%u", format, &width, &height, &fps) != 4 || width == 0 || height == 0 ||
        fps == 0) {
        return NULL;
    }
    GstStructure *mode;
    if (g_strcmp0(format, "MJPG") == 0) {
        mode = gst_structure_new_empty("image/jpeg");
    } else if (g_strcmp0(format, "PNG") == 0) {
        mode = gst_structure_new_empty("image/png");
    } else if (g_strcmp0(format, "BAYER") == 0) {
        mode = gst_structure_new("video/x-bayer", "format", G_TYPE_STRING, "bggr", NULL);
    } else {
        mode = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, format, NULL);
    }
    gst_structure_set(mode, "width", G_TYPE_INT, (gint)width, "height", G_TYPE_INT, (gint)height, "framerate",
                      GST_TYPE_FRACTION, (gint)fps, 1, NULL);
    return mode;
}

static VcamConfig *vcam_config_from_entry(const gchar *entry) {
    gchar **fields = g_strsplit(entry, ",", -1);
    guint width = 0, height = 0;
    if (g_strv_length(fields) < 4 || sscanf(fields[1], "%ux%u", &width, &height) != 2 || width == 0 ||
        height == 0) {
        g_strfreev(fields);
        return NULL;
    }
    guint fps = (guint)strtoul(fields[2], NULL, 10);
    if (fps == 0) {
        fps = 30;
    }
    VcamConfig *config = g_new0(VcamConfig, 1);
    config->name = g_strdup(fields[0]);
    config->colour = g_strdup(fields[3]);
    config->modes = gst_caps_new_empty();
    gboolean jpeg = FALSE;
    for (guint i = 4; fields[i] != NULL; ++i) {
        const gchar *option = fields[i];
        if (g_str_has_prefix(option, "modes=")) {
            gchar **modes = g_strsplit(option + 6, "+", -1);
            for (gchar **mode = modes; *mode != NULL; ++mode) {
                GstStructure *structure = vcam_mode(*mode);
                if (structure != NULL) {
                    gst_caps_append_structure(config->modes, structure);
                }
            }
            g_strfreev(modes);
        } else if (g_strcmp0(option, "jpeg") == 0) {
            jpeg = TRUE;
        } else if (g_str_has_prefix(option, "frames=")) {
            config->frames = atoi(option + 7);
        } else if (g_str_has_prefix(option, "error=")) {
            config->errorAfter = atoi(option + 6);
        } else if (g_str_has_prefix(option, "pattern=")) {
            config->pattern = g_strdup(option + 8);
        } else if (g_str_has_prefix(option, "speed=")) {
            config->speed = atoi(option + 6);
        } else if (g_strcmp0(option, "still") == 0) {
            config->still = TRUE;
        } else if (g_str_has_prefix(option, "late=")) {
            config->lateMs = atoi(option + 5);
        } else if (g_str_has_prefix(option, "stuck=")) {
            config->stuckMs = atoi(option + 6);
        } else if (g_str_has_prefix(option, "resize=")) {
            char colour[16] = "";
            if (sscanf(option + 7, "%d:%dx%d:%15s", &config->resizeAfter, &config->resizeWidth,
                       &config->resizeHeight, colour) == 4) {
                config->resizeColour = g_strdup(colour);
            } else {
                config->resizeAfter = 0;
            }
        } else if (g_str_has_prefix(option, "path=")) {
            config->path = g_strdup(option + 5);
        } else if (g_strcmp0(option, "twin") == 0) {
            config->twin = TRUE;
        } else if (g_str_has_prefix(option, "twin=")) {
            config->twin = TRUE;
            config->twinColour = g_strdup(option + 5);
        } else if (g_strcmp0(option, "early") == 0) {
            config->early = TRUE;
        } else if (g_strcmp0(option, "unlisted") == 0) {
            config->unlisted = TRUE;
        } else if (g_strcmp0(option, "apart") == 0) {
            config->apart = TRUE;
        } else if (g_strcmp0(option, "recover") == 0) {
            config->recover = TRUE;
        } else if (g_str_has_prefix(option, "listing=")) {
            config->listing = g_strdup(option + 8);
        } else if (g_strcmp0(option, "follow") == 0) {
            gst_caps_append(config->modes,
                            gst_caps_from_string("video/x-raw, width=[1, 16384], height=[1, 16384], "
                                                 "framerate=[1/1, 1000/1]; image/jpeg, width=[1, 16384], "
                                                 "height=[1, 16384], framerate=[1/1, 1000/1]"));
        }
    }
    if (gst_caps_is_empty(config->modes)) {
        gchar *mode = g_strdup_printf("%s:%ux%u@%u", jpeg ? "MJPG" : "BGR", width, height, fps);
        gst_caps_append_structure(config->modes, vcam_mode(mode));
        g_free(mode);
    }
    g_strfreev(fields);
    return config;
}

/* The entries listed now: the file's text when there is one, else the
 * environment's. */
static gchar *vcam_listing(void) {
    const gchar *file = g_getenv("LUMENWICK_VCAM_DEVICES_FILE");
    if (file != NULL && *file != '\0') {
        gchar *text = NULL;
        if (!g_file_get_contents(file, &text, NULL, NULL)) {
            return NULL;
        }
        return g_strstrip(text);
    }
    const gchar *wanted = g_getenv("LUMENWICK_VCAM_DEVICES");
    return wanted != NULL ? g_strdup(wanted) : NULL;
}

/* Whether a camera of this name and path is listed now. */
static gboolean vcam_still_listed(const VcamConfig *config) {
    gchar *listing = vcam_listing();
    gboolean listed = FALSE;
    gchar **entries = g_strsplit(listing != NULL ? listing : "", ";", -1);
    for (gchar **entry = entries; *entry != NULL && !listed; ++entry) {
        VcamConfig *other = vcam_config_from_entry(*entry);
        listed = other != NULL && g_strcmp0(other->name, config->name) == 0 &&
                 g_strcmp0(other->path, config->path) == 0;
        vcam_config_free(other);
    }
    g_strfreev(entries);
    g_free(listing);
    return listed;
}

/* How many elements have been made of each device (name and path), so that
 * a recovering camera fails only the first time. */
static guint vcam_count_element(const VcamConfig *config) {
    static GMutex lock;
    static GHashTable *made = NULL;
    g_mutex_lock(&lock);
    if (made == NULL) {
        made = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    }
    gchar *key = g_strdup_printf("%s\n%s", config->name, config->path != NULL ? config->path : "");
    const guint count = GPOINTER_TO_UINT(g_hash_table_lookup(made, key)) + 1;
    g_hash_table_replace(made, key, GUINT_TO_POINTER(count));
    g_mutex_unlock(&lock);
    return count;
}

/* --- The camera element: a bin that builds its stream for the mode the
 * chain downstream asks for when it is started (READY to PAUSED). */

#define VCAM_TYPE_CAMERA (vcam_camera_get_type())
G_DECLARE_FINAL_TYPE(VcamCamera, vcam_camera, VCAM, CAMERA, GstBin)
struct _VcamCamera {
    GstBin parent;
    VcamConfig *config;  /* borrowed from the device, which outlives no element: copied */
    GstPad *ghost;
    GstElement *stream;
    GstElement *source;
    GstElement *shape;
    GMutex lock;
    GCond wake;
    gboolean stopping;
    gboolean started;
    guint64 sent;
    gint64 lookedAt;    /* when the listing was last read, streaming thread only */
    gboolean unplugged; /* streaming thread only */
};
G_DEFINE_TYPE(VcamCamera, vcam_camera, GST_TYPE_BIN)

/* As V4L2 does: of the modes the first structure the peer asks for can
 * take, the largest, at its highest rate; the peer's order comes first. */
static GstCaps *vcam_pick_mode(GstCaps *modes, GstCaps *peer) {
    GstCaps *picked = NULL;
    /* ANY caps hold no structure: one pass that takes every mode. */
    const gboolean any = peer == NULL || gst_caps_is_any(peer);
    const guint passes = any ? 1 : gst_caps_get_size(peer);
    for (guint i = 0; i < passes && picked == NULL; ++i) {
        GstCaps *wanted = any ? gst_caps_new_any() : gst_caps_copy_nth(peer, i);
        GstCaps *possible = gst_caps_intersect_full(wanted, modes, GST_CAPS_INTERSECT_FIRST);
        gint64 bestArea = -1;
        gdouble bestRate = -1;
        for (guint j = 0; j < gst_caps_get_size(possible); ++j) {
            GstCaps *one = gst_caps_fixate(gst_caps_copy_nth(possible, j));
            const GstStructure *s = gst_caps_get_structure(one, 0);
            gint width = 0, height = 0, n = 0, d = 1;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            gst_structure_get_fraction(s, "framerate", &n, &d);
            const gint64 area = (gint64)width * height;
            const gdouble rate = d > 0 ? (gdouble)n / d : 0;
            if (area > bestArea || (area == bestArea && rate > bestRate)) {
                bestArea = area;
                bestRate = rate;
                gst_caps_replace(&picked, one);
            }
            gst_caps_unref(one);
        }
        gst_caps_unref(possible);
        gst_caps_unref(wanted);
    }
    return picked;
}

static GstPadProbeReturn vcam_first_data(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    (void)info;
    VcamCamera *self = VCAM_CAMERA(data);
    const gint64 until = g_get_monotonic_time() + (gint64)self->config->lateMs * 1000;
    g_mutex_lock(&self->lock);
    while (!self->stopping && g_cond_wait_until(&self->wake, &self->lock, until)) {
    }
    g_mutex_unlock(&self->lock);
    return GST_PAD_PROBE_REMOVE;
}

static GstPadProbeReturn vcam_count_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    (void)info;
    VcamCamera *self = VCAM_CAMERA(data);
    if (++self->sent != (guint64)self->config->resizeAfter) {
        return GST_PAD_PROBE_OK;
    }
    /* The next frame is of the new size: the source renegotiates. */
    GstCaps *caps = NULL;
    g_object_get(self->shape, "caps", &caps, NULL);
    caps = gst_caps_make_writable(caps);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, self->config->resizeWidth, "height", G_TYPE_INT,
                        self->config->resizeHeight, NULL);
    gchar *colour = g_strdup_printf("0xff%s", self->config->resizeColour);
    g_object_set(self->source, "foreground-color", (guint)strtoul(colour, NULL, 16), NULL);
    g_free(colour);
    g_object_set(self->shape, "caps", caps, NULL);
    gchar *text = gst_caps_to_string(caps);
    g_printerr("virtual camera %s: now %s\n", self->config->name, text);
    g_free(text);
    gst_caps_unref(caps);
    return GST_PAD_PROBE_REMOVE;
}

/* A camera whose entry has left the listing fails as an unplugged V4L2
 * camera does: an error, and no frame after it. */
static GstPadProbeReturn vcam_watch_listing(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    (void)info;
    VcamCamera *self = VCAM_CAMERA(data);
    if (self->unplugged) {
        return GST_PAD_PROBE_DROP;
    }
    const gint64 now = g_get_monotonic_time();
    if (now - self->lookedAt < 100 * 1000) {
        return GST_PAD_PROBE_OK;
    }
    self->lookedAt = now;
    if (vcam_still_listed(self->config)) {
        return GST_PAD_PROBE_OK;
    }
    self->unplugged = TRUE;
    g_printerr("virtual camera %s: unplugged\n", self->config->name);
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("the camera was unplugged"), (NULL));
    return GST_PAD_PROBE_DROP;
}

static gboolean vcam_build_stream(VcamCamera *self) {
    const VcamConfig *config = self->config;
    GstCaps *peer = gst_pad_peer_query_caps(self->ghost, NULL);
    GstCaps *mode = vcam_pick_mode(config->modes, peer);
    if (peer != NULL) {
        gst_caps_unref(peer);
    }
    if (mode == NULL) {
        g_printerr("virtual camera %s: no mode the chain can take\n", config->name);
        return FALSE;
    }
    gchar *modeText = gst_caps_to_string(mode);
    g_printerr("virtual camera %s: %s\n", config->name, modeText);
    const GstStructure *chosen = gst_caps_get_structure(mode, 0);
    const gboolean jpeg = gst_structure_has_name(chosen, "image/jpeg");
    const gboolean png = gst_structure_has_name(chosen, "image/png");
    GstCaps *raw = gst_caps_copy(mode);
    if (jpeg || png) {
        GstStructure *s = gst_caps_get_structure(raw, 0);
        gst_structure_set_name(s, "video/x-raw");
        /* From RGB the JPEG encoder makes the full-range YCbCr of JFIF, as
         * a camera's encoder does; PNG takes RGB as it is. */
        gst_structure_set(s, "format", G_TYPE_STRING, jpeg ? "BGR" : "RGB", NULL);
    }
    gchar *rawText = gst_caps_to_string(raw);

    GString *d = g_string_new("videotestsrc name=source is-live=true");
    if (config->pattern != NULL) {
        g_string_append_printf(d, " pattern=%s horizontal-speed=%d", config->pattern, config->speed);
    } else {
        g_string_append_printf(d, " pattern=solid-color foreground-color=0xff%s", config->colour);
    }
    if (config->still) {
        g_string_append(d, " num-buffers=1");
    } else if (config->frames > 0) {
        g_string_append_printf(d, " num-buffers=%d", config->frames);
    }
    g_string_append_printf(d, " ! capsfilter name=shape caps=\"%s\"", rawText);
    if (config->still) {
        g_string_append(d, " ! imagefreeze is-live=true");
        if (config->frames > 0) {
            g_string_append_printf(d, " num-buffers=%d", config->frames);
        }
    }
    if (config->errorAfter > 0) {
        g_string_append_printf(d, " ! identity error-after=%d", config->errorAfter);
    }
    if (jpeg) {
        g_string_append(d, " ! jpegenc");
    } else if (png) {
        g_string_append(d, " ! pngenc compression-level=1");
    }
    if (config->apart) {
        g_string_append(d, " ! queue max-size-buffers=2");
    }
    GError *error = NULL;
    GstElement *stream = gst_parse_bin_from_description_full(d->str, TRUE, NULL, GST_PARSE_FLAG_NONE, &error);
    g_string_free(d, TRUE);
    g_free(rawText);
    g_free(modeText);
    gst_caps_unref(raw);
    gst_caps_unref(mode);
    if (stream == NULL) {
        g_printerr("virtual camera %s: %s\n", config->name, error != NULL ? error->message : "cannot build");
        g_clear_error(&error);
        return FALSE;
    }
    gst_bin_add(GST_BIN(self), stream);
    self->stream = stream;
    self->source = gst_bin_get_by_name(GST_BIN(stream), "source");
    self->shape = gst_bin_get_by_name(GST_BIN(stream), "shape");
    GstPad *out = gst_element_get_static_pad(stream, "src");
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->ghost), out);
    gst_object_unref(out);
    GstPad *sourcePad = gst_element_get_static_pad(self->source, "src");
    if (config->lateMs > 0) {
        gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, vcam_first_data, self, NULL);
    }
    if (config->resizeAfter > 0) {
        gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_BUFFER, vcam_count_frame, self, NULL);
    }
    const gchar *file = g_getenv("LUMENWICK_VCAM_DEVICES_FILE");
    if (file != NULL && *file != '\0') {
        gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_BUFFER, vcam_watch_listing, self, NULL);
    }
    gst_object_unref(sourcePad);
    return TRUE;
}

/* Before it is started the camera answers with the modes it offers. */
static gboolean vcam_ghost_query(GstPad *pad, GstObject *parent, GstQuery *query) {
    VcamCamera *self = VCAM_CAMERA(parent);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS && self->stream == NULL) {
        GstCaps *filter = NULL;
        gst_query_parse_caps(query, &filter);
        GstCaps *result = filter != NULL
                              ? gst_caps_intersect_full(filter, self->config->modes, GST_CAPS_INTERSECT_FIRST)
                              : gst_caps_ref(self->config->modes);
        gst_query_set_caps_result(query, result);
        gst_caps_unref(result);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

static GstStateChangeReturn vcam_camera_change_state(GstElement *element, GstStateChange transition) {
    VcamCamera *self = VCAM_CAMERA(element);
    /* Built once linked and about to stream, as V4L2 negotiates: a camera
     * may be opened (READY) before it is put in its chain. */
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && self->config->stuckMs > 0) {
        g_usleep((gulong)self->config->stuckMs * 1000);
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("the camera did not start"), (NULL));
        return GST_STATE_CHANGE_FAILURE;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && self->stream == NULL && !vcam_build_stream(self)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("no mode of the camera can be delivered"), (NULL));
        return GST_STATE_CHANGE_FAILURE;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        g_mutex_lock(&self->lock);
        self->stopping = FALSE;
        g_mutex_unlock(&self->lock);
    }
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        g_mutex_lock(&self->lock);
        self->stopping = TRUE;
        g_cond_broadcast(&self->wake);
        g_mutex_unlock(&self->lock);
    }
    return GST_ELEMENT_CLASS(vcam_camera_parent_class)->change_state(element, transition);
}

static void vcam_camera_dispose(GObject *object) {
    VcamCamera *self = VCAM_CAMERA(object);
    gst_clear_object(&self->source);
    gst_clear_object(&self->shape);
    G_OBJECT_CLASS(vcam_camera_parent_class)->dispose(object);
}

static void vcam_camera_finalize(GObject *object) {
    VcamCamera *self = VCAM_CAMERA(object);
    vcam_config_free(self->config);
    g_mutex_clear(&self->lock);
    g_cond_clear(&self->wake);
    G_OBJECT_CLASS(vcam_camera_parent_class)->finalize(object);
}

static void vcam_camera_class_init(VcamCameraClass *klass) {
    GST_ELEMENT_CLASS(klass)->change_state = vcam_camera_change_state;
    G_OBJECT_CLASS(klass)->dispose = vcam_camera_dispose;
    G_OBJECT_CLASS(klass)->finalize = vcam_camera_finalize;
}

static void vcam_camera_init(VcamCamera *self) {
    g_mutex_init(&self->lock);
    g_cond_init(&self->wake);
    self->ghost = gst_ghost_pad_new_no_target("src", GST_PAD_SRC);
    gst_pad_set_query_function(self->ghost, vcam_ghost_query);
    gst_element_add_pad(GST_ELEMENT(self), self->ghost);
}

/* --- Devices and providers. */

#define VCAM_TYPE_DEVICE (vcam_device_get_type())
G_DECLARE_FINAL_TYPE(VcamDevice, vcam_device, VCAM, DEVICE, GstDevice)
struct _VcamDevice {
    GstDevice parent;
    gchar *entry;
    gboolean pipewire;  /* listed by the stand-in for PipeWire's provider */
};
G_DEFINE_TYPE(VcamDevice, vcam_device, GST_TYPE_DEVICE)

static GstElement *vcam_device_create_element(GstDevice *device, const gchar *name) {
    VcamConfig *config = vcam_config_from_entry(VCAM_DEVICE(device)->entry);
    if (config == NULL) {
        return NULL;
    }
    if (VCAM_DEVICE(device)->pipewire && config->twinColour != NULL) {
        g_free(config->colour);
        config->colour = g_strdup(config->twinColour);
    }
    if (vcam_count_element(config) > 1 && config->recover) {
        config->frames = 0;
        config->errorAfter = 0;
    }
    g_printerr("virtual camera element made: %s\n", config->name);
    VcamCamera *camera = g_object_new(VCAM_TYPE_CAMERA, "name", name, NULL);
    camera->config = config;
    return GST_ELEMENT(camera);
}

static void vcam_device_finalize(GObject *object) {
    g_free(VCAM_DEVICE(object)->entry);
    G_OBJECT_CLASS(vcam_device_parent_class)->finalize(object);
}

static void vcam_device_class_init(VcamDeviceClass *klass) {
    GST_DEVICE_CLASS(klass)->create_element = vcam_device_create_element;
    G_OBJECT_CLASS(klass)->finalize = vcam_device_finalize;
}

static void vcam_device_init(VcamDevice *self) {
    self->entry = NULL;
    self->pipewire = FALSE;
}

/* The device as a provider lists it: "v4l2" style names the node as
 * device.path, "pipewire" style as api.v4l2.path and object.path. */
static GstDevice *vcam_device_new(const gchar *entry, gboolean pipewire) {
    VcamConfig *config = vcam_config_from_entry(entry);
    if (config == NULL) {
        return NULL;
    }
    GstStructure *properties = gst_structure_new_empty(pipewire ? "pipewire-proplist" : "v4l2deviceprovider");
    if (config->path != NULL) {
        if (pipewire) {
            gchar *objectPath = g_strdup_printf("v4l2:%s", config->path);
            gst_structure_set(properties, "api.v4l2.path", G_TYPE_STRING, config->path, "object.path",
                              G_TYPE_STRING, objectPath, "device.api", G_TYPE_STRING, "v4l2", NULL);
            g_free(objectPath);
        } else {
            gst_structure_set(properties, "device.path", G_TYPE_STRING, config->path, NULL);
        }
    }
    GstCaps *listed = config->unlisted ? gst_caps_new_any() : gst_caps_ref(config->modes);
    if (config->listing != NULL) {
        gchar *text = NULL;
        GstCaps *written = NULL;
        if (g_file_get_contents(config->listing, &text, NULL, NULL)) {
            written = gst_caps_from_string(g_strstrip(text));
        }
        g_free(text);
        if (written == NULL) {
            g_printerr("virtual camera %s: the caps in %s do not parse\n", config->name, config->listing);
        } else {
            gst_caps_unref(listed);
            listed = written;
        }
    }
    VcamDevice *self = g_object_new(VCAM_TYPE_DEVICE, "display-name", config->name, "device-class", "Video/Source",
                                    "caps", listed, "properties", properties, NULL);
    gst_caps_unref(listed);
    self->entry = g_strdup(entry);
    self->pipewire = pipewire;
    gst_structure_free(properties);
    vcam_config_free(config);
    return GST_DEVICE(self);
}

/* Which provider lists an entry, and in which style. */
typedef enum { VCAM_V4L2, VCAM_PIPEWIRE, VCAM_EARLY } VcamListing;

static gboolean vcam_listed_by(const VcamConfig *config, VcamListing listing) {
    switch (listing) {
    case VCAM_PIPEWIRE:
        return config->twin;
    case VCAM_EARLY:
        return config->early;
    default:
        return !config->early;
    }
}

static GList *vcam_list(VcamListing listing) {
    gchar *wanted = vcam_listing();
    GList *devices = NULL;
    if (wanted == NULL) {
        return NULL;
    }
    gchar **entries = g_strsplit(wanted, ";", -1);
    g_free(wanted);
    for (gchar **entry = entries; *entry != NULL; ++entry) {
        if (**entry == '\0') {
            continue;
        }
        VcamConfig *config = vcam_config_from_entry(*entry);
        const gboolean listed = config != NULL && vcam_listed_by(config, listing);
        vcam_config_free(config);
        if (!listed) {
            continue;
        }
        GstDevice *device = vcam_device_new(*entry, listing == VCAM_PIPEWIRE);
        if (device != NULL) {
            devices = g_list_append(devices, device);
        }
    }
    g_strfreev(entries);
    return devices;
}

/* What the three providers share: a probe and a name; `start` (or NULL)
 * begins a provider's watch. */
static void vcam_provider_class_setup(gpointer klass, const char *longname,
                                      GList *(*probe)(GstDeviceProvider *provider),
                                      gboolean (*start)(GstDeviceProvider *provider)) {
    GstDeviceProviderClass *providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = probe;
    if (start != NULL) {
        providerClass->start = start;
    }
    gst_device_provider_class_set_static_metadata(providerClass, longname, "Source/Video",
                                                  "Test-pattern cameras for end-to-end tests", "Lumenwick");
}

/* GStreamer registers a provider by its type: a type per listing, whose
 * probe lists that listing's cameras. */
#define VCAM_PROVIDER_TYPE(Name, name, NAME, listing, longname, start)                                       \
    G_DECLARE_FINAL_TYPE(Name, name, VCAM, NAME, GstDeviceProvider)                                        \
    struct _##Name {                                                                                       \
        GstDeviceProvider parent;                                                                          \
    };                                                                                                     \
    G_DEFINE_TYPE(Name, name, GST_TYPE_DEVICE_PROVIDER)                                                    \
    static GList *name##_probe(GstDeviceProvider *provider) {                                              \
        (void)provider;                                                                                    \
        return vcam_list(listing);                                                                         \
    }                                                                                                      \
    static void name##_class_init(Name##Class *klass) {                                                    \
        vcam_provider_class_setup(klass, longname, name##_probe, start);                                   \
    }                                                                                                      \
    static void name##_init(Name *self) { (void)self; }

VCAM_PROVIDER_TYPE(VcamProvider, vcam_provider, PROVIDER, VCAM_V4L2, "Lumenwick virtual cameras", NULL)

/* The stand-in for PipeWire's provider: ranked above the other, it lists
 * the twins, and once started it hides the V4L2-style provider. */
static gboolean vcam_pw_provider_start(GstDeviceProvider *provider) {
    GList *devices = vcam_list(VCAM_PIPEWIRE);
    for (GList *item = devices; item != NULL; item = item->next) {
        gst_device_provider_device_add(provider, GST_DEVICE(item->data));
    }
    g_list_free(devices);
    gst_device_provider_hide_provider(provider, "lumenwickvcam");
    return TRUE;
}

VCAM_PROVIDER_TYPE(VcamPwProvider, vcam_pw_provider, PW_PROVIDER, VCAM_PIPEWIRE,
                   "Lumenwick virtual cameras, as PipeWire lists them", vcam_pw_provider_start)

/* Lists the early cameras, V4L2 style, ahead of every other provider. */
VCAM_PROVIDER_TYPE(VcamEarlyProvider, vcam_early_provider, EARLY_PROVIDER, VCAM_EARLY,
                   "Lumenwick virtual cameras, listed first", NULL)

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_device_provider_register(plugin, "lumenwickvcam", GST_RANK_PRIMARY, vcam_provider_get_type()) &&
           gst_device_provider_register(plugin, "lumenwickvcampw", GST_RANK_PRIMARY + 1,
                                        vcam_pw_provider_get_type()) &&
           gst_device_provider_register(plugin, "lumenwickvcamearly", GST_RANK_PRIMARY + 10,
                                        vcam_early_provider_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lumenwickvcam, "Virtual cameras for Lumenwick's tests",
                  plugin_init, "0.1", "MIT/X11", "lumenwick", "https://example.invalid/lumenwick")
