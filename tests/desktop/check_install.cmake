# Installs the build into an empty prefix and checks what a desktop finds
# there: the program, the desktop entry, the metainfo and the icons, each
# where the freedesktop layout says and valid by the desktop's own validators.
#   cmake -DBUILD=dir -DPREFIX=dir -DAPP_ID=id -DDESKTOP_FILE_VALIDATE=exe
#         -DAPPSTREAMCLI=exe -DVERSION=text -P check_install.cmake

foreach(tool DESKTOP_FILE_VALIDATE APPSTREAMCLI)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} is not installed (scripts/install-deps installs it)")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(desktop "${PREFIX}/share/applications/${APP_ID}.desktop")
set(metainfo "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
foreach(file "${PREFIX}/bin/vortelan" "${desktop}" "${metainfo}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

function(run_validator)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # desktop-file-validate prints hints yet exits 0; a hint is a fault here too.
  if(NOT rc EQUAL 0 OR out MATCHES "(error|warning|hint):")
    message(FATAL_ERROR "${ARGN} found faults:\n${out}")
  endif()
endfunction()
run_validator(${DESKTOP_FILE_VALIDATE} "${desktop}")
run_validator(${APPSTREAMCLI} validate --no-net "${metainfo}")
# The tree check also finds the desktop entry that the metainfo launches.
run_validator(${APPSTREAMCLI} validate-tree --no-net "${PREFIX}")

# The program opens no file handed to it: the entry passes none and claims no
# file types, so file managers offer no "Open with" that would do nothing.
file(STRINGS "${desktop}" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=vortelan")
  message(FATAL_ERROR "the desktop entry starts '${exec}', not the installed program")
endif()
file(STRINGS "${desktop}" mime REGEX "^MimeType=")
if(mime)
  message(FATAL_ERROR "the desktop entry claims file types: ${mime}")
endif()
file(READ "${metainfo}" xml)
if(NOT xml MATCHES "<release version=\"${VERSION}\"")
  message(FATAL_ERROR "the metainfo does not name release ${VERSION}")
endif()

# Every icon is named as the desktop entry asks and is as large as its folder
# says: width and height are the first fields of a PNG's header chunk.
file(STRINGS "${desktop}" icon REGEX "^Icon=")
string(REPLACE "Icon=" "" icon "${icon}")
foreach(size 16 24 32 48 64 256)
  set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${icon}.png")
  if(NOT EXISTS "${png}")
    message(FATAL_ERROR "no ${size}x${size} icon named '${icon}' in the hicolor theme")
  endif()
  file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 width)
  string(SUBSTRING "${header}" 8 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is ${width}x${height}")
  endif()
  # Colour type 6, RGB with alpha: the round face's corners are transparent.
  file(READ "${png}" colour_type OFFSET 25 LIMIT 1 HEX)
  if(NOT colour_type STREQUAL "06")
    message(FATAL_ERROR "${png} has no alpha channel")
  endif()
endforeach()
set(svg "${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg")
if(NOT EXISTS "${svg}")
  message(FATAL_ERROR "no scalable icon named '${icon}' in the hicolor theme")
endif()
