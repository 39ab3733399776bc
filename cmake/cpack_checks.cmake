# Read by cpack before it makes a package. The Debian package's Depends line
# comes from dpkg-shlibdeps (package dpkg-dev); without it CPack would make a
# package that depends on nothing, and say nothing about it.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TARVIK_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CACHE NO_CMAKE_SYSTEM_PATH)
  if(NOT TARVIK_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is not on PATH: install dpkg-dev "
                        "(sudo apt-get install dpkg-dev); the package's Depends line needs it")
  endif()
endif()
