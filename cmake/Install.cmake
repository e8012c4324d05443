# Installing Glimmet as a desktop program, and its Debian package.
#
# Installed layout, under the prefix:
#   bin/glimmet, bin/glimmet-render           the programs
#   libexec/glimmet/glimmet-desktop           the menu entry's launcher (not a command:
#                                             it changes to the per-user folder first)
#   share/applications/ID.desktop             the menu entry (ID: GLIMMET_APP_ID)
#   share/icons/hicolor/scalable/apps/glimmet.svg, .../64x64/apps/glimmet.png
#   share/glimmet/line.bmp                    the sample texture the launcher copies
#   and the manual pages, the AppStream metadata, the package's copyright and changelog
#   and the shell completion (Release.cmake)
#
# Included at the end of the top-level file, so every program target already exists.

include(GNUInstallDirs)

set(GLIMMET_PACKAGE_MAINTAINER
  "Seed 6952534d maintainers <maintainers@users.noreply.c-seed-6952534d.example>"
  CACHE STRING "Maintainer field of the Debian package and its changelog")

set(GLIMMET_DESKTOP_DIR "${PROJECT_SOURCE_DIR}/desktop")
set(GLIMMET_LAUNCHER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/glimmet")
# GLIMMET_SAMPLE_DIR and GLIMMET_SAMPLE_TEXTURE are set in the top-level file, for
# glimmet-render to find the sample from its own folder.

install(TARGETS glimmet RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET glimmet-render)
  install(TARGETS glimmet-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# One shell word for a fixed text: single quotes, with each ' written as '\''.
function(glimmet_shell_word out text)
  string(REPLACE "'" "'\\''" quoted "${text}")
  set(${out} "'${quoted}'" PARENT_SCOPE)
endfunction()

# A shell expression for an install folder as the launcher sees it: relative to the
# launcher's own folder ("$here") when both are prefix-relative, so an install into any
# prefix finds its own files; the configured absolute folder otherwise.
function(glimmet_folder_from_launcher out folder)
  if(IS_ABSOLUTE "${folder}")
    glimmet_shell_word(word "${folder}")
  elseif(IS_ABSOLUTE "${GLIMMET_LAUNCHER_DIR}")
    glimmet_shell_word(word "${CMAKE_INSTALL_PREFIX}/${folder}")
  else()
    file(RELATIVE_PATH relative "/${GLIMMET_LAUNCHER_DIR}" "/${folder}")
    glimmet_shell_word(word "${relative}")
    set(word "\"$here\"/${word}")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

glimmet_folder_from_launcher(GLIMMET_LAUNCHER_BIN_DIR "${CMAKE_INSTALL_BINDIR}")
glimmet_folder_from_launcher(GLIMMET_LAUNCHER_DATA_DIR "${GLIMMET_SAMPLE_DIR}")
configure_file("${GLIMMET_DESKTOP_DIR}/glimmet-desktop.in"
  "${CMAKE_CURRENT_BINARY_DIR}/desktop/glimmet-desktop" @ONLY)
install(PROGRAMS "${CMAKE_CURRENT_BINARY_DIR}/desktop/glimmet-desktop"
  DESTINATION "${GLIMMET_LAUNCHER_DIR}")

# The menu entry names the launcher by its absolute path, so it is written at install time.
configure_file("${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/desktop/DesktopEntry.cmake" @ONLY)
install(SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/desktop/DesktopEntry.cmake")

install(FILES "${GLIMMET_DESKTOP_DIR}/glimmet.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${GLIMMET_DESKTOP_DIR}/glimmet-64.png"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps" RENAME glimmet.png)
install(FILES "${GLIMMET_SAMPLE_TEXTURE}" DESTINATION "${GLIMMET_SAMPLE_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/Release.cmake")

# The Debian package. dpkg-shlibdeps (dpkg-dev) derives the library dependencies from the
# installed programs. Qt's X11 platform plugin, loaded at run time, comes with libqt6gui6,
# which the widgets library already pulls in. The faces behind the default font "Arial"
# come from fonts-liberation; without it fontconfig substitutes another face, so it is
# recommended rather than required. Characters those faces lack are drawn from other
# installed faces: DejaVu has Hebrew and Arabic, Droid Sans Fallback Chinese, Japanese
# and Korean, Noto Color Emoji the colour emoji, so they are recommended too.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "glimmet")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns a line of text into a textured PNG picture")
# Debian shows the description in 80 columns: each line here stays within 79.
set(CPACK_PACKAGE_DESCRIPTION
  "Glimmet draws one line of text in a chosen font, fills the glyphs with a tiled\n\
texture bitmap and saves the result as an RGBA PNG whose alpha channel is the\n\
glyph coverage. glimmet is the window program, with a live preview, and\n\
glimmet-render makes the same pictures from the command line, one label or a\n\
list of them.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${GLIMMET_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# glimmet-render loads libjpeg and libwebp only when a texture needs them
# (codecs/format_libraries.h), ICU only when a text is broken into lines
# (text/icu_library.h), and fontconfig only when the match store does not answer a font
# request (text/fontconfig_library.h), so dpkg-shlibdeps, which reads the libraries a
# program names, does not see them: the packages that hold them are named here.
set(loaded_packages "")
foreach(library LIBJPEG LIBWEBP ICU_UC FONTCONFIG)
  set(links ${${library}_LINK_LIBRARIES})
  list(FILTER links EXCLUDE REGEX "icudata")
  list(GET links 0 link)
  get_filename_component(file "${link}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
    ERROR_QUIET)
  string(REGEX MATCH "^[^:]+" package "${owner}")
  if(failed OR NOT package)
    message(WARNING "no Debian package holds ${file}: the package will not depend on it")
  else()
    list(APPEND loaded_packages "${package}")
  endif()
endforeach()
list(JOIN loaded_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fonts-liberation, fonts-dejavu-core, fonts-droid-fallback, fonts-noto-color-emoji")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageModes.cmake")
include(CPack)

if(GLIMMET_TESTS AND EXISTS "${PROJECT_SOURCE_DIR}/tests/install/CMakeLists.txt")
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/install" "${PROJECT_BINARY_DIR}/tests/install")
endif()
