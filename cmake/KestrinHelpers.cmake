find_package(GTest REQUIRED)

set(KESTRIN_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor applied to every test's time limit")

# Collects the sources of a library folder, leaving out the folders that build
# libraries of their own (they carry their own CMakeLists.txt).
function(kestrin_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  file(GLOB_RECURSE subprojects CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  foreach(sp ${subprojects})
    get_filename_component(spdir "${sp}" DIRECTORY)
    list(FILTER all EXCLUDE REGEX "^${spdir}/")
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# kestrin_add_library(<name> LAYER foundation|core|platform|app [DEPS <public>...] [PRIVATE_DEPS <private>...])
# One static library from every source in the calling folder (sub-folders with
# a CMakeLists.txt of their own excluded). Core and platform libraries are
# gathered into the kestrin_core and kestrin_platform aggregates.
function(kestrin_add_library name)
  cmake_parse_arguments(L "" "LAYER" "DEPS;PRIVATE_DEPS" ${ARGN})
  kestrin_collect_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KESTRIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  if(L_LAYER)
    set_property(GLOBAL APPEND PROPERTY KESTRIN_${L_LAYER}_LIBRARIES ${name})
  endif()
endfunction()

# kestrin_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <l...>]
#                  [LAUNCHER <command...>])
# One GoogleTest executable registered with CTest as a single test, so that a
# slow fixture (a PulseAudio daemon, a D-Bus server) is set up once per run.
function(kestrin_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${KESTRIN_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kestrin_testsupport GTest::gtest GTest::gmock)
  # LAUNCHER: a command the test runs under (a private bus of its own, say).
  add_test(NAME ${T_NAME} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${T_NAME}> --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized builds run several times slower (scripts/test --sanitize).
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${KESTRIN_TEST_TIMEOUT_SCALE}")
  # A run that passed with skipped cases exits with 77 (tests/support/
  # test_main.cpp), which CTest reports as a skip rather than a pass. An exit
  # code rather than a line of output: anything failing after the cases ran
  # (a leak report under the sanitizers, a crash at exit) replaces it, where
  # a matched line would turn that failure into a skip.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KESTRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};KESTRIN_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}"
    SKIP_RETURN_CODE 77)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
