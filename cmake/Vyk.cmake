# One static library per source folder; sources are every .cpp beside the
# CMakeLists.txt (not recursive), public headers are found from src/.
set(VYK_WARNINGS -Wall -Wextra)
# The test builds (scripts/test.sh) fail on a warning in the project's own
# code, so that none comes back; other builds only print them.
option(VYK_WERROR "Treat warnings in the project's own code as errors" OFF)
if(VYK_WERROR)
  list(APPEND VYK_WARNINGS -Werror)
endif()

function(vyk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VYK_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# One test executable per *_test.cpp in the calling folder, linked with the
# shared test support and the given libraries.  Each test runs in a data root
# of its own (see tests/support/data_root.h).
# CONCURRENCY names the tests of the folder (file names without ".cpp", or
# ALL) that run threads against one object: they carry the label
# "concurrency", and `scripts/test.sh --tsan` runs them under
# ThreadSanitizer.
function(vyk_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;CONCURRENCY" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  # Only ends a program that hangs: the DHCP and PPPoE programs take over
  # five minutes on a machine loaded several times over.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  # A renamed test must not drop out of the ThreadSanitizer run unseen.
  foreach(c ${ARG_CONCURRENCY})
    if(NOT c STREQUAL "ALL" AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${c}.cpp)
      message(FATAL_ERROR "vyk_tests CONCURRENCY: no ${c}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${t})
    target_compile_options(${exe} PRIVATE ${VYK_WARNINGS})
    target_link_libraries(${exe} PRIVATE vyk_test_support ${ARG_LIBS} GTest::gmock)
    add_test(NAME ${exe} COMMAND ${exe})
    set(labels ${ARG_LABELS})
    if("ALL" IN_LIST ARG_CONCURRENCY OR base IN_LIST ARG_CONCURRENCY)
      list(APPEND labels concurrency)
    endif()
    set_tests_properties(${exe} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "VYK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};VYK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}"
      LABELS "${labels}")
  endforeach()
endfunction()
