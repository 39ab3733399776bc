# The Debian package (CPack's DEB generator) as Debian's own tools would make
# it: the copyright file and the changelog in the documentation directory,
# the maintainer from TARVIK_MAINTAINER, stripped programs without .comment
# sections. The release build's hardening flags are set in CMakeLists.txt.

# Whoever builds a package to hand out sets it to their own name and address.
set(TARVIK_MAINTAINER "Tarvik developers <tarvik@example.org>"
    CACHE STRING "The Debian package's maintainer, \"Name <address>\"")

set(DEBIAN_DOC_OUT ${CMAKE_BINARY_DIR}/debian-doc)

# The copyright file in the machine-readable format, with the licence text
# of LICENSE (a blank line is " ." there).
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence_text}")
set(licence_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\n" "" licence_body "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REGEX REPLACE "\n" "\n " licence_body "${licence_body}")
file(WRITE ${DEBIAN_DOC_OUT}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: tarvik\n"
     "Upstream-Contact: ${TARVIK_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${licence_holders}\n"
     "License: Expat\n"
     " ${licence_body}\n")

# The changelog, gzipped as Debian installs it (no name or time stamp in the
# gzip header, so the package is reproducible) when gzip is there, as the
# manual pages are.
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian_changelog.in ${DEBIAN_DOC_OUT}/changelog @ONLY)
set(changelog ${DEBIAN_DOC_OUT}/changelog)
if(GZIP_PROGRAM)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${changelog}
    DEPENDS ${changelog})
  add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
  set(changelog ${changelog}.gz)
endif()
install(FILES ${DEBIAN_DOC_OUT}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped installation (CPack's, or cmake --install --strip) also loses
# the compilers' .comment sections, as Debian's strip does.
install(
  CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program tarvik veltar veltar-plain tarvik-box)
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"objcopy --remove-section=.comment \${program} failed\")
      endif()
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${TARVIK_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_checks.cmake)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gcc-avr, avr-libc, binutils-avr, srecord")
set(CPACK_STRIP_FILES ON)
