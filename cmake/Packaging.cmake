# A Debian package of the installed tree: `cpack -G DEB` in the build folder
# writes glimvex_<version>_<arch>.deb, laid out for prefix /usr, where
# Debian's XScreenSaver finds its hacks (/usr/libexec/xscreensaver) and
# their descriptions (/usr/share/xscreensaver/config).
set(CPACK_PACKAGE_NAME glimvex)
set(CPACK_PACKAGE_VENDOR "The Glimvex developers")
set(CPACK_PACKAGE_CONTACT "The Glimvex developers <developers@glimvex.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera mirror made of a swarm of bugs (screen saver)")
# Debian's extended description: lines of at most 80 columns, "." for a blank one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Glimvex turns the live picture of a camera into a swarm of thousands of"
  "small tinted sprites, the bugs. Every bug owns one pixel of the camera"
  "picture and crawls towards nearby places that have its colour, so that the"
  "swarm keeps assembling a moving mirror mosaic of whoever sits in front of"
  "the camera."
  "."
  "It runs in a window, full screen, as an XScreenSaver hack, and headless to"
  "PNG or JPEG pictures, WebM, Matroska or MP4 videos and tab-separated dumps"
  "of the swarm. The camera is on only while the swarm runs.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://glimvex.org/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; GStreamer's
# elements (camera, files, WebM) are plugins that no linker sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# --record into .mp4: an H.264 encoder (openh264enc, else x264enc).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad | gstreamer1.0-plugins-ugly")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
