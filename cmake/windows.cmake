# Windows build: the programs on the Windows backend of the platform layer.
# The tests that need POSIX (terminals, pseudo-terminals, fork) stay Linux-only;
# the rest run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.

# winmm: a 1 ms timer resolution, so short waits are not rounded up to 16 ms.
target_link_libraries(tarvik_platform PUBLIC winmm)

option(TARVIK_WINDOWS_TESTS "Build the tests that run under Windows" ON)
if(TARVIK_WINDOWS_TESTS)
  enable_testing()
  find_package(GTest REQUIRED CONFIG)
  include(GoogleTest)
  # Paths as a Windows program sees the build tree (Wine maps / to Z:).
  set(WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}")
  set(WINDOWS_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
  if(CMAKE_HOST_UNIX)
    set(WINDOWS_BUILD_DIR "Z:${CMAKE_BINARY_DIR}")
    set(WINDOWS_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")
  endif()
  add_library(windows_test_support STATIC tests/support/windows/run_program.cpp
                                          tests/support/test_files.cpp)
  target_include_directories(windows_test_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(
    windows_test_support PUBLIC TARVIK_BUILD_DIR="${WINDOWS_BUILD_DIR}"
                                TARVIK_SOURCE_DIR="${WINDOWS_SOURCE_DIR}"
                                TARVIK_DATA_FROM_BIN="${TARVIK_DATA_FROM_BIN}/")
  # Test files that drive POSIX devices or processes directly; the fault
  # table runs the programs under pseudo-terminals and signals.
  set(POSIX_ONLY_TESTS
      "tests/faults/.*\\.cpp$"
      "tests/platform/(host_device|terminal|file_errors|background_run)_test\\.cpp$"
      "tests/link/serial_port_test\\.cpp$"
      "tests/tarvik/bits_colour_test\\.cpp$"
      "tests/box/tarvik_box_program_test\\.cpp$"
      "tests/common/text_test\\.cpp$"
      # Runs Linux tools on files that the program has just written.
      "tests/tarvik/interop_read_test\\.cpp$")
  # The areas and what each needs: the table in CMakeLists.txt.
  foreach(area ${TEST_AREAS})
    file(GLOB AREA_SOURCES CONFIGURE_DEPENDS tests/${area}/*.cpp tests/windows/${area}/*.cpp)
    foreach(pattern ${POSIX_ONLY_TESTS})
      list(FILTER AREA_SOURCES EXCLUDE REGEX "${pattern}")
    endforeach()
    if(AREA_SOURCES)
      add_executable(${area}_tests ${AREA_SOURCES})
      target_link_libraries(${area}_tests PRIVATE ${TEST_LIBS_${area}} windows_test_support
                            GTest::gtest GTest::gmock GTest::gtest_main)
      if(TEST_DEPS_${area})
        add_dependencies(${area}_tests ${TEST_DEPS_${area}})
      endif()
      gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endif()
