# One way to declare a test program, so every group gets the same labels,
# time-out and sanitizer handling.
#
#   kiv_add_gtest(name SOURCES a.cpp b.cpp LIBS lib... [LABELS l...] [SANITIZE] [OWN_MAIN])
#
# SANITIZE: the program also runs in the AddressSanitizer/UBSan build of CI
# (label "sanitize"; built through the sanitize_tests target).
# OWN_MAIN: the program brings its own main.
# QT_MAIN: the program runs under the shared main with a Qt application object.
# GUI_MAIN: the same with a widgets application object and the software renderer, for
# tests of QML views; links the view harness (tests/support/ViewHarness.h).
# Every program sees the shared fixtures of tests/support.
if(NOT TARGET sanitize_tests)
  add_custom_target(sanitize_tests)
endif()

function(kiv_add_gtest target)
  cmake_parse_arguments(ARG "SANITIZE;OWN_MAIN;QT_MAIN;GUI_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_QT_MAIN)
    list(APPEND ARG_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    set(ARG_OWN_MAIN ON)
  endif()
  if(ARG_GUI_MAIN)
    list(APPEND ARG_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/QtGuiTestMain.cpp)
    list(APPEND ARG_LIBS kiv_view_harness Qt6::Widgets)
    set(ARG_OWN_MAIN ON)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ${ARG_LIBS})
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  # Never empty: an empty value would swallow the next property name.
  set(labels ${target} ${ARG_LABELS})
  if(ARG_SANITIZE)
    list(APPEND labels sanitize)
    add_dependencies(sanitize_tests ${target})
  endif()
  # The discovery step splits a list, so the labels travel as one text; `ctest -L` matches
  # labels as a pattern, so "-L sanitize" still finds "name,sanitize".
  string(REPLACE ";" "," labels "${labels}")
  # Well above the tests' hang limit (tests/support/HangLimit.h, 5 min), with room for a slow,
  # loaded machine's own work: a test's own limit, with its message, fires first.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
