# Run by CPack on the package's staged files, before it packs them: every folder gets
# mode 0755, as Debian's policy has it. install() gives files fixed modes (0644, and
# 0755 for programs), but it makes folders by the umask of the person who builds the
# package: 0775 under a umask of 002, and 0700 under 077, which would leave the
# installed sample texture and manual pages unreadable to other users.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
