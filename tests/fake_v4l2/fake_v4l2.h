/* A fake V4L2 camera for tests, loaded with LD_PRELOAD (libglimvex_fake_v4l2.so).
 *
 * It turns one device node path into a webcam as GStreamer's v4l2src, our
 * V4L2 controls code or any other program in the process sees it: stat,
 * access, open, dup, close, ioctl, mmap, munmap, read, poll and ppoll on that
 * node or its descriptors are answered here; everything else goes to the C
 * library. Nothing on the machine is touched: the descriptor behind an open
 * of the node is an eventfd, readable while a finished frame waits.
 *
 * The device, as uvcvideo and videobuf2 would describe it:
 *   driver "uvcvideo", card FAKE_V4L2_CARD (default "Glimvex Fake Camera"),
 *   bus "usb-fake-1"; one input "Camera 1";
 *   formats YUYV and MJPG, each at 640x480 and 1280x720, 30 or 15 fps
 *   (default YUYV 640x480 at 30 fps); MMAP streaming only; REQBUFS and
 *   CREATE_BUFS report V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS as the kernel does;
 *   controls: Brightness -64..64 (0), Contrast 0..64 step 4 (32),
 *   White Balance, Automatic (boolean, 1), Power Line Frequency (menu
 *   Disabled / 50 Hz / 60 Hz, 1), Auto Exposure (menu with gaps: 1 Manual
 *   Mode, 3 Aperture Priority Mode; 3), with their control classes.
 *   Control values live in the device, so they survive close and open; an
 *   unplug and replug brings the defaults back.
 *
 * The picture: four quadrants, red top left, green top right, blue bottom
 * left, white bottom right, or the binary PPM (P6) named by FAKE_V4L2_PICTURE,
 * stretched to the frame size. Brightness is added to the luma of every frame
 * (YUYV and MJPEG alike), so a control change shows in the picture.
 *
 * Environment (read when the library loads unless noted):
 *   FAKE_V4L2_DEVICE        the node path, default /dev/video7
 *   what the camera offers, read again at every open while no stream holds the device:
 *   FAKE_V4L2_FORMATS       formats, in order: "YUYV,MJPG" (default), "MJPG", ...
 *   FAKE_V4L2_SIZES         frame sizes: "640x480,1280x720" (default), "1280x720", ...
 *   FAKE_V4L2_ORPHANED_BUFS 0: do not report V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS
 *   FAKE_V4L2_PICTURE       a P6 PPM file to show instead of the quadrants
 *   FAKE_V4L2_LOG           set: the calls on the node, and the mode of every stream
 *                           ("fake_v4l2: streaming YUYV 4:2:2 640x480 at 30 fps"), on stderr
 *   FAKE_V4L2_CARD          the card name
 *   faults, read again at every open of the node and kept by that open:
 *   FAKE_V4L2_BUSY          open: open fails with EBUSY; format: S_FMT and
 *                           REQBUFS fail with EBUSY; streamon: STREAMON fails with EBUSY
 *   FAKE_V4L2_GONE_AFTER    N: after N frames of this open's stream the camera is
 *                           unplugged (ioctl ENODEV, poll POLLERR|POLLHUP, the node vanishes)
 *   FAKE_V4L2_STALL_AFTER   N: after N frames of this open's stream no frame comes any more
 *   FAKE_V4L2_START_DELAY_MS N: the first frame of a stream comes N ms late (a slow starter)
 *   FAKE_V4L2_STOP_DELAY_MS N: STREAMOFF returns after N ms (a driver slow to stop)
 *   driver faults, read at every control query:
 *   FAKE_V4L2_REPEAT_LAST_CTRL   QUERYCTRL with NEXT_CTRL after the last control names it again
 *   FAKE_V4L2_BRIGHTNESS_AT_INT32_MAX  Brightness reports INT32_MAX as minimum, maximum and default
 *   read when the library loads:
 *   FAKE_V4L2_COUNT_FILE    a file that holds the frames the camera finished so far (all
 *                           streams of the process), rewritten at every frame: the count
 *                           of a camera in a program the test runs
 *   FAKE_V4L2_SHARED        a lock file that makes the camera one device across processes:
 *                           the process that holds the queue holds a lock on it (the kernel
 *                           lets it go when the process ends, however it ends), and every
 *                           other process preloaded with the same path gets EBUSY
 *
 * Another program streaming from the camera is just another open: whoever
 * holds buffers (REQBUFS) owns the queue and the others get EBUSY, as with
 * videobuf2. Without FAKE_V4L2_SHARED each process has a camera of its own.
 *
 * Not modelled: read() I/O, USERPTR and DMABUF memory, EXPBUF, events,
 * descriptors copied with fcntl(F_DUPFD) (dup, dup2 and dup3 are followed),
 * more than one camera. GStreamer's device monitor finds cameras through
 * udev, which this library does not reach.
 *
 * Tests reach the device's side through the functions below, looked up with
 * dlsym (a test never links the library; it is only preloaded). A test
 * program that links tests/v4l2/fake_camera.cpp preloads it by itself.
 */
#ifndef GLIMVEX_FAKE_V4L2_H
#define GLIMVEX_FAKE_V4L2_H

#include <dlfcn.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptors of the node open now, dups included. */
int fake_v4l2_open_count(void);
/* Buffers mapped now (orphaned ones included). */
int fake_v4l2_mapped_count(void);
/* Buffers allocated in the device's queue now. */
int fake_v4l2_buffer_count(void);
/* Frames finished since the library loaded. */
long fake_v4l2_frame_count(void);
/* 1 while a stream is on. */
int fake_v4l2_streaming(void);
/* The camera disappears now (as after GONE_AFTER), or comes back as a fresh device. */
void fake_v4l2_unplug(void);
void fake_v4l2_replug(void);
/* The device's own value of a control: 0 and *value, or -1 for an unknown id. */
int fake_v4l2_get_control(uint32_t id, int32_t* value);
/* Present, all controls at their defaults, format and rate at the default. */
void fake_v4l2_reset(void);
/* The node path in use. */
const char* fake_v4l2_device(void);

#ifdef __cplusplus
}
#endif

/* Whether the library is preloaded in this process. */
static inline int fake_v4l2_loaded(void) { return dlsym(RTLD_DEFAULT, "fake_v4l2_open_count") != 0; }

/* A function of the library by name, null when it is not loaded. Use:
 *   auto unplug = FAKE_V4L2_FN(fake_v4l2_unplug); if (unplug) unplug(); */
#define FAKE_V4L2_FN(name) ((__typeof__(&name))dlsym(RTLD_DEFAULT, #name))

#endif
