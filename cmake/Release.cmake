# What a distribution takes beside the programs, each made from one source:
#
#   share/man/man1/glimmet.1.gz              written by hand (man/glimmet.1.in)
#   share/man/man1/glimmet-render.1.gz       help2man, from glimmet-render --help and
#                                            --version and man/glimmet-render.h2m.in
#   share/metainfo/ID.metainfo.xml           AppStream metadata (desktop/), its release
#                                            notes from CHANGELOG.md
#   share/doc/glimmet/copyright              DEP-5, the licence text from LICENSE
#   share/doc/glimmet/changelog.gz           the Debian changelog, from CHANGELOG.md
#   share/bash-completion/completions/glimmet-render
#
# The version is the project's; the date of the release is that of CHANGELOG.md's newest
# entry, which must be this version. Pages and changelog are compressed as Debian wants
# them (gzip -9n: the best compression, no name or time stamp), also for a plain install;
# man reads them either way. Included by Install.cmake, which sets the names and
# addresses used here.

find_program(GLIMMET_AWK NAMES awk mawk gawk REQUIRED)
find_program(GLIMMET_GZIP gzip REQUIRED)
find_program(GLIMMET_HELP2MAN help2man REQUIRED)

set(glimmet_changelog "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
set(glimmet_changelog_awk "${PROJECT_SOURCE_DIR}/packaging/changelog.awk")
set(glimmet_release_out "${PROJECT_BINARY_DIR}/release")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${glimmet_changelog}" "${glimmet_changelog_awk}" "${PROJECT_SOURCE_DIR}/LICENSE")

# One form of CHANGELOG.md (see changelog.awk) into variable out; a malformed file stops
# the configuration with the line at fault.
function(glimmet_changelog_form out form)
  execute_process(
    COMMAND "${GLIMMET_AWK}" -v "form=${form}" ${ARGN} -f "${glimmet_changelog_awk}"
            "${glimmet_changelog}"
    OUTPUT_VARIABLE text ERROR_VARIABLE problem RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "CHANGELOG.md: ${problem}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

glimmet_changelog_form(newest newest)
if(NOT newest MATCHES "^([^ ]+) ([0-9-]+) ([0-9]+)\n$")
  message(FATAL_ERROR "CHANGELOG.md: no newest release read")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${CMAKE_MATCH_1}, the project's "
    "version is ${PROJECT_VERSION}: give this version its entry in CHANGELOG.md.")
endif()
set(GLIMMET_RELEASE_DATE "${CMAKE_MATCH_2}")
set(glimmet_release_time "${CMAKE_MATCH_3}")  # seconds since 1970, noon UTC of that day
glimmet_changelog_form(GLIMMET_APPSTREAM_RELEASES appstream)
glimmet_changelog_form(debian_changelog debian -v package=glimmet
  -v "maintainer=${GLIMMET_PACKAGE_MAINTAINER}")
# Written only when it changed, so a new configuration does not compress it again.
file(WRITE "${glimmet_release_out}/changelog.new" "${debian_changelog}")
file(COPY_FILE "${glimmet_release_out}/changelog.new" "${glimmet_release_out}/changelog"
  ONLY_IF_DIFFERENT)

# LICENSE: a title line, "Copyright (c) YEARS HOLDER", then the permission text.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(GLIMMET_COPYRIGHT "${CMAKE_MATCH_1}")
# In a DEP-5 licence paragraph every line starts with a space, and an empty one is " .".
string(REPLACE "\n\n" "\n.\n" permission "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " permission " ${permission}")
set(GLIMMET_MIT_PERMISSION "${permission}")

configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in"
  "${glimmet_release_out}/copyright" @ONLY)
configure_file("${GLIMMET_DESKTOP_DIR}/glimmet.metainfo.xml.in"
  "${glimmet_release_out}/${GLIMMET_APP_ID}.metainfo.xml" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/man/glimmet.1.in" "${glimmet_release_out}/glimmet.1" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/man/glimmet-render.h2m.in"
  "${glimmet_release_out}/glimmet-render.h2m" @ONLY)

# glimmet-render(1): help2man runs the built program; the page carries the release's date.
# help2man hands the program's path to a shell unquoted, so it runs the program from its
# own folder by a path without the build folder's spaces.
add_custom_command(
  OUTPUT "${glimmet_release_out}/glimmet-render.1"
  COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${glimmet_release_time}"
          "${GLIMMET_HELP2MAN}" --no-info
          "--name=draw text as a PNG picture filled with a texture"
          "--include=${glimmet_release_out}/glimmet-render.h2m"
          "--output=${glimmet_release_out}/glimmet-render.1"
          "./$<TARGET_FILE_NAME:glimmet-render>"
  WORKING_DIRECTORY "$<TARGET_FILE_DIR:glimmet-render>"
  DEPENDS glimmet-render "${glimmet_release_out}/glimmet-render.h2m"
  COMMENT "Making the manual page glimmet-render(1)"
  VERBATIM)

set(compressed)
foreach(name glimmet.1 glimmet-render.1 changelog)
  add_custom_command(
    OUTPUT "${glimmet_release_out}/${name}.gz"
    COMMAND "${GLIMMET_GZIP}" -9 -n -k -f "${glimmet_release_out}/${name}"
    DEPENDS "${glimmet_release_out}/${name}"
    VERBATIM)
  list(APPEND compressed "${glimmet_release_out}/${name}.gz")
endforeach()
add_custom_target(glimmet_release_files ALL DEPENDS ${compressed})

install(FILES "${glimmet_release_out}/glimmet.1.gz" "${glimmet_release_out}/glimmet-render.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${glimmet_release_out}/${GLIMMET_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${glimmet_release_out}/copyright" "${glimmet_release_out}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/glimmet")
# bash-completion loads a command's completion on first use from bash-completion/completions
# under the user's XDG_DATA_HOME (~/.local/share) and under each of XDG_DATA_DIRS
# (/usr/local/share, /usr/share), so this place serves the usual prefixes.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/glimmet-render.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME glimmet-render)
