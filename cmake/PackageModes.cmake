# Run by CPack on the package's staged files, before it packs them.

# CPack finds the staged files by a glob of the staging folder's name, so a folder named
# with brackets gives an empty package, and a star or a question mark a CPack that does
# not end: refused here with a reason instead.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY MATCHES "[][*?]")
  message(FATAL_ERROR "CPack cannot make the package in \"${CPACK_PACKAGE_DIRECTORY}\": "
    "its name holds [, ], * or ?. Give another folder with cpack -B FOLDER.")
endif()

# Every folder gets mode 0755, as Debian's policy has it. install() gives files fixed
# modes (0644, and 0755 for programs), but it makes folders by the umask of the person
# who builds the package: 0775 under a umask of 002, and 0700 under 077, which would
# leave the installed sample texture and manual pages unreadable to other users.
execute_process(
  COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -mindepth 1 -type d -exec chmod 0755 {} +
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not give the package's folders mode 0755")
endif()
