# What the project is called, its version and where it is found: the one
# record of them. The build reads it (CMakeLists.txt), and so does every
# script through scripts/metadata; the Windows version resource, the setup
# program, the metainfo and the manual page are written from it, and what
# Debian's formats hold literally (debian/changelog, control, copyright and
# upstream/metadata) is checked against it by the packaging test.
#   cmake -DNAME=VORTELAN_VERSION_TEXT -P cmake/metadata.cmake   prints one

# The version record reads 1.01.0001; numerically that is 1.1.0.1.
set(VORTELAN_VERSION 1.1.0.1)
set(VORTELAN_VERSION_TEXT 1.01.0001)
set(VORTELAN_RELEASE_DATE 2026-12-22)
set(VORTELAN_DESCRIPTION "A small desktop audio player")
set(VORTELAN_PUBLISHER "The VORTELAN developers")
set(VORTELAN_CONTACT developers@vortelan.org)
set(VORTELAN_HOMEPAGE https://vortelan.org)
# "Copyright (c) YEAR HOLDER", as the licence states it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE VORTELAN_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED ${NAME})
    message(FATAL_ERROR "no ${NAME} in the project's metadata")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${${NAME}}")
endif()
