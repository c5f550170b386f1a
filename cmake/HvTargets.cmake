# hv_library(<name> [DEPS <targets>...])
# One library per source folder: every .cpp/.h below the calling folder.
function(hv_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# hv_test(<name> [SOURCES ...] LIBS ... [GUI] [X11] [DESKTOP] [TIMEOUT s] [LABELS ...] [RESOURCE_LOCK name]
#         [LAUNCHER script])
# A GoogleTest executable whose main starts a QCoreApplication, or a QApplication with GUI
# (offscreen), X11 (on the test display, or on an Xvfb of its own when none answers) or
# DESKTOP (on an X display of its own with a window manager).
# Each case is a ctest test of its own; with HV_TEST_PER_PROGRAM (CI) each program is one
# test that runs all its cases in one process, which on a small machine saves most of the
# run: a sanitized program's start costs more than most of its cases.
# LAUNCHER runs the program (listing its cases too) through a script that takes the command line.
# RESOURCE_LOCK keeps its cases apart from other tests that use the same shared resource.
# The three real-time ones are one lock, since on two cores their users disturb each other
# through the devices and through time: hv_pulse (the test sound server), hv_media (media
# through the local service's router or between two libwebrtc peers), hv_display (an X
# display). Every other test runs beside them.
function(hv_test name)
  cmake_parse_arguments(A "GUI;X11;DESKTOP" "TIMEOUT;RESOURCE_LOCK;LAUNCHER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_LAUNCHER)
    # ctest and the test discovery put it in front of the program.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${A_LAUNCHER})
  endif()
  # GUI tests draw offscreen; X11 tests use the display that scripts/test.sh starts. The
  # platform is chosen by the test main: ctest cannot carry two environment values here.
  if(A_DESKTOP)
    target_link_libraries(${name} PRIVATE hv_testmain_desktop)
  elseif(A_X11)
    target_link_libraries(${name} PRIVATE hv_testmain_x11)
  elseif(A_GUI)
    target_link_libraries(${name} PRIVATE hv_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE hv_testmain_core)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # A whole program gets the time of many cases.
  if(HV_TEST_PER_PROGRAM AND A_TIMEOUT LESS 2400)
    set(A_TIMEOUT 2400)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_RESOURCE_LOCK MATCHES "^hv_(pulse|media|display)$")
    set(A_RESOURCE_LOCK hv_realtime)
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  list(APPEND props ENVIRONMENT "HV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Most of a short case's time is the program's start: loading some 300 shared libraries
  # and relocating a large sanitized binary. A test program need not be position independent,
  # which takes most of the relocations away.
  target_link_options(${name} PRIVATE -no-pie)
  if(HV_TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
  endif()
endfunction()
