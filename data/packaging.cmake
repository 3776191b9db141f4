# The Debian package (`make package`, or `cpack` in the build folder): the same install as
# `cmake --install` under /usr, named quorvel_<version>_<arch>.deb. Its dependencies are
# the shared libraries the program links (dpkg-shlibdeps; the Wayland sessions' among them:
# libwayland-client0, libgtk-layer-shell0, libxkbcommon0), the CJK font the pages need for
# Chinese and Japanese text, and the speech engine with the model files it reads at run
# time (named here as well: no library names the model's package).
set(QUORVEL_PACKAGE_MAINTAINER "quorvel <releases@quorvel.com>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvel")
set(CPACK_PACKAGE_VENDOR "quorvel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation into any application")
# The desktop entry is written with the prefix of the install that CPack runs: install
# into the staging folder as DESTDIR, with /usr itself as the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk, libpocketsphinx3, libsphinxbase3, pocketsphinx-en-us")
# PortAudio reaches PulseAudio or PipeWire through an ALSA plugin that no library names.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins | pipewire-alsa")
# Below the summary line; CPack indents each line as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvel lives in the tray. Hold Right Ctrl (or a shortcut) and speak: the audio
streams to a speech service, and each final sentence is typed or pasted into the
application that has the focus while you still speak. It works on X11 sessions, and
natively on the Wayland sessions of sway and KDE Plasma.")

include(CPack)
