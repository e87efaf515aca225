# Installs the build as a system package would, under /usr into the staging folder STAGE
# (DESTDIR), and checks the copy: the launcher, the program beside it, the page process's
# module where the program looks for it, the link on the path, none of the test build's
# own modules, the mark that leaves updates to the package manager, and the desktop's
# files: the menu entry and the metadata as their validators accept them, and the icons
# at the sizes they are named for; the manual page and the README it points to.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
unset(ENV{DESTDIR})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}): ${output}")
endif()
set(root "${STAGE}/usr")
set(copy "${root}/${LIBDIR}/tamsel")
foreach(file tamsel libexec/tamsel libexec/web-extensions/libtamsel_page_memory.so .system-package)
  if(NOT EXISTS "${copy}/${file}")
    message(FATAL_ERROR "the installed copy has no ${file} in ${copy}")
  endif()
endforeach()
# A relative link, which leads to the launcher inside the staging folder as well.
file(READ_SYMLINK "${root}/${BINDIR}/tamsel" link)
file(REAL_PATH "${root}/${BINDIR}/tamsel" reached)
file(REAL_PATH "${copy}/tamsel" launcher)
if(IS_ABSOLUTE "${link}" OR NOT reached STREQUAL launcher)
  message(FATAL_ERROR "${BINDIR}/tamsel leads to '${link}', not the copy's launcher")
endif()
file(GLOB test_modules "${copy}/libexec/web-extensions/*test*")
if(test_modules)
  message(FATAL_ERROR "the installed copy holds test modules: ${test_modules}")
endif()

set(share "${root}/${DATADIR}")
set(desktop "${share}/applications/com.tamsel.tamsel.desktop")
set(metainfo "${share}/metainfo/com.tamsel.tamsel.metainfo.xml")
foreach(file "${desktop}" "${metainfo}" "${share}/icons/hicolor/scalable/apps/com.tamsel.tamsel.svg"
             "${share}/man/man1/tamsel.1" "${share}/doc/tamsel/README.md" "${share}/doc/tamsel/docs/window.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the installed copy has no ${file}")
  endif()
endforeach()

# Each validator's every complaint fails the test, its hints included.
execute_process(COMMAND desktop-file-validate "${desktop}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${result}): ${output}")
endif()
file(STRINGS "${desktop}" entry)
foreach(line "Exec=tamsel" "Icon=com.tamsel.tamsel" "Terminal=false" "StartupWMClass=tamsel")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry has no line '${line}'")
  endif()
endforeach()
execute_process(COMMAND appstreamcli validate --no-net --no-color "${metainfo}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "Validation was successful")
  message(FATAL_ERROR "appstreamcli validate (${result}): ${output}")
endif()
file(READ "${metainfo}" metadata)
if(NOT metadata MATCHES "<release version=\"${VERSION}\" date=\"[0-9]+-[0-9]+-[0-9]+\"/>")
  message(FATAL_ERROR "the metadata names no release of version ${VERSION}: ${metadata}")
endif()

# A PNG's width and height are the two big-endian words after its signature and the
# header's length and type.
foreach(size 32 128 256)
  set(png "${share}/icons/hicolor/${size}x${size}/apps/com.tamsel.tamsel.png")
  if(NOT EXISTS "${png}")
    message(FATAL_ERROR "the installed copy has no ${png}")
  endif()
  file(READ "${png}" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 24 8 type)
  string(SUBSTRING "${head}" 32 8 width)
  string(SUBSTRING "${head}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT type STREQUAL "49484452")
    message(FATAL_ERROR "${png} is no PNG")
  endif()
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is ${width}x${height}, not ${size}x${size}")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE}")
