/* Virtual cameras for the end-to-end tests: a GStreamer device provider whose
 * "Video/Source" devices are test patterns of a known, uniform colour.
 *
 * The devices come from LUMENWICK_VCAM_DEVICES, entries separated by ';':
 *   name,WIDTHxHEIGHT,FPS,RRGGBB[,option]...
 * with the options
 *   frames=N      the stream ends after N frames, as a camera unplugged
 *                 while it runs
 *   error=N       the stream fails with an error after N frames, as a
 *                 camera whose driver gives up while it runs
 *   pattern=NAME  a videotestsrc pattern instead of the uniform colour
 *   jpeg          the camera sends JPEG, which no conversion turns into
 *                 raw BGR
 *   still         the colour is drawn once and that frame sent again and
 *                 again, as a camera hands over frames its hardware filled:
 *                 the camera then costs the process next to nothing, which
 *                 is what measuring the program's own CPU use needs
 * The program knows nothing of this: the plugin is found through
 * GST_PLUGIN_PATH like any other. */
#define PACKAGE "lumenwick"
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

#define VCAM_TYPE_DEVICE (vcam_device_get_type())
G_DECLARE_FINAL_TYPE(VcamDevice, vcam_device, VCAM, DEVICE, GstDevice)
struct _VcamDevice {
    GstDevice parent;
    gchar *description;
};
G_DEFINE_TYPE(VcamDevice, vcam_device, GST_TYPE_DEVICE)

#define VCAM_TYPE_PROVIDER (vcam_provider_get_type())
G_DECLARE_FINAL_TYPE(VcamProvider, vcam_provider, VCAM, PROVIDER, GstDeviceProvider)
struct _VcamProvider {
    GstDeviceProvider parent;
};
G_DEFINE_TYPE(VcamProvider, vcam_provider, GST_TYPE_DEVICE_PROVIDER)

static GstElement *vcam_device_create_element(GstDevice *device, const gchar *name) {
    GError *error = NULL;
    GstElement *bin =
        gst_parse_bin_from_description_full(VCAM_DEVICE(device)->description, TRUE, NULL, GST_PARSE_FLAG_NONE, &error);
    if (bin == NULL) {
        g_printerr("virtual camera: %s\n", error != NULL ? error->message : "cannot build");
        g_clear_error(&error);
        return NULL;
    }
    if (name != NULL) {
        gst_object_set_name(GST_OBJECT(bin), name);
    }
    return bin;
}

static void vcam_device_finalize(GObject *object) {
    g_free(VCAM_DEVICE(object)->description);
    G_OBJECT_CLASS(vcam_device_parent_class)->finalize(object);
}

static void vcam_device_class_init(VcamDeviceClass *klass) {
    GST_DEVICE_CLASS(klass)->create_element = vcam_device_create_element;
    G_OBJECT_CLASS(klass)->finalize = vcam_device_finalize;
}

static void vcam_device_init(VcamDevice *self) { self->description = NULL; }

static GstDevice *vcam_device_from_entry(const gchar *entry) {
    gchar **fields = g_strsplit(entry, ",", -1);
    guint width = 0, height = 0;
    if (g_strv_length(fields) < 4 || sscanf(fields[1], "%ux%u", &width, &height) != 2 || width == 0 ||
        height == 0) {
        g_strfreev(fields);
        return NULL;
    }
    const guint fps = (guint)strtoul(fields[2], NULL, 10);
    GString *source = g_string_new("videotestsrc is-live=true");
    gboolean jpeg = FALSE;
    gboolean patterned = FALSE;
    gboolean still = FALSE;
    const gchar *errorAfter = NULL;
    const gchar *frames = NULL;
    for (guint i = 4; fields[i] != NULL; ++i) {
        if (g_strcmp0(fields[i], "still") == 0) {
            still = TRUE;
        }
    }
    for (guint i = 4; fields[i] != NULL; ++i) {
        if (g_str_has_prefix(fields[i], "frames=")) {
            frames = fields[i] + 7;
            if (!still) {
                g_string_append_printf(source, " num-buffers=%s", frames);
            }
        } else if (g_str_has_prefix(fields[i], "pattern=")) {
            g_string_append_printf(source, " pattern=%s", fields[i] + 8);
            patterned = TRUE;
        } else if (g_str_has_prefix(fields[i], "error=")) {
            errorAfter = fields[i] + 6;
        } else if (g_strcmp0(fields[i], "jpeg") == 0) {
            jpeg = TRUE;
        }
    }
    if (!patterned) {
        g_string_append_printf(source, " pattern=solid-color foreground-color=0xff%s", fields[3]);
    }
    GstCaps *raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                       (gint)width, "height", G_TYPE_INT, (gint)height, "framerate",
                                       GST_TYPE_FRACTION, (gint)(fps > 0 ? fps : 30), 1, NULL);
    gchar *rawText = gst_caps_to_string(raw);
    if (still) {
        g_string_append(source, " num-buffers=1");
    }
    g_string_append_printf(source, " ! capsfilter caps=\"%s\"", rawText);
    if (still) {
        g_string_append(source, " ! imagefreeze is-live=true");
        if (frames != NULL) {
            g_string_append_printf(source, " num-buffers=%s", frames);
        }
    }
    if (errorAfter != NULL) {
        g_string_append_printf(source, " ! identity error-after=%s", errorAfter);
    }
    if (jpeg) {
        g_string_append(source, " ! videoconvert ! jpegenc");
    }
    GstCaps *caps = jpeg ? gst_caps_new_empty_simple("image/jpeg") : gst_caps_ref(raw);
    VcamDevice *self = g_object_new(VCAM_TYPE_DEVICE, "display-name", fields[0], "device-class", "Video/Source",
                                    "caps", caps, NULL);
    self->description = g_string_free(source, FALSE);
    gst_caps_unref(caps);
    g_free(rawText);
    gst_caps_unref(raw);
    g_strfreev(fields);
    return GST_DEVICE(self);
}

static GList *vcam_provider_probe(GstDeviceProvider *provider) {
    (void)provider;
    const gchar *wanted = g_getenv("LUMENWICK_VCAM_DEVICES");
    GList *devices = NULL;
    if (wanted == NULL) {
        return NULL;
    }
    gchar **entries = g_strsplit(wanted, ";", -1);
    for (gchar **entry = entries; *entry != NULL; ++entry) {
        if (**entry == '\0') {
            continue;
        }
        GstDevice *device = vcam_device_from_entry(*entry);
        if (device != NULL) {
            devices = g_list_append(devices, device);
        }
    }
    g_strfreev(entries);
    return devices;
}

static void vcam_provider_class_init(VcamProviderClass *klass) {
    GstDeviceProviderClass *providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = vcam_provider_probe;
    gst_device_provider_class_set_static_metadata(providerClass, "Lumenwick virtual cameras", "Source/Video",
                                                  "Uniform test-pattern cameras for end-to-end tests", "Lumenwick");
}

static void vcam_provider_init(VcamProvider *self) { (void)self; }

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_device_provider_register(plugin, "lumenwickvcam", GST_RANK_PRIMARY, VCAM_TYPE_PROVIDER);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lumenwickvcam, "Virtual cameras for Lumenwick's tests",
                  plugin_init, "0.1", "MIT/X11", "lumenwick", "https://example.invalid/lumenwick")
