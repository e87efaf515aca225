# tamsel_library(<name> [DEPS <public libs...>] [PRIVATE_DEPS <libs...>])
# Builds every .cpp of the calling folder into the static library tamsel_<name>.
function(tamsel_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tamsel_${name} STATIC ${srcs})
  target_include_directories(tamsel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tamsel_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# tamsel_test(<name> LIBS <libs...> [SOURCES <files...>] [PROPERTIES ...])
# One GoogleTest executable test_<name> from the .cpp files of the calling folder
# (or SOURCES), each test case registered with CTest, and the whole executable shuffled.
function(tamsel_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "LIBS;SOURCES;ENV" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TAMSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAMSEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENV}")
  # The whole executable once more, every case in one process in a random order (the seed
  # is printed): a case that leaves state behind for another fails here, where the runs
  # of one case each cannot show it.
  add_test(NAME test_${name}.WholeShuffled COMMAND test_${name} --gtest_shuffle)
  # Started first (a cost above any case's): the longest runs, left to the end, would run on
  # alone while the other processors have nothing left to do.
  set_tests_properties(test_${name}.WholeShuffled PROPERTIES TIMEOUT 900 ENVIRONMENT "${A_ENV}" COST 10000)
endfunction()
