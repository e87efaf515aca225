# Installs the build into PREFIX and checks the copy: the launcher, the program beside it,
# the page process's module where the program looks for it, the link on the path, and none
# of the test build's own modules.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}): ${output}")
endif()
set(copy "${PREFIX}/${LIBDIR}/tamsel")
foreach(file tamsel libexec/tamsel libexec/web-extensions/libtamsel_page_memory.so)
  if(NOT EXISTS "${copy}/${file}")
    message(FATAL_ERROR "the installed copy has no ${file} in ${copy}")
  endif()
endforeach()
file(READ_SYMLINK "${PREFIX}/${BINDIR}/tamsel" link)
if(NOT link STREQUAL "${copy}/tamsel")
  message(FATAL_ERROR "${BINDIR}/tamsel leads to '${link}', not the copy's launcher")
endif()
file(GLOB test_modules "${copy}/libexec/web-extensions/*test*")
if(test_modules)
  message(FATAL_ERROR "the installed copy holds test modules: ${test_modules}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
