# Installed like any Linux game: `cmake --install` puts the program in bin/,
# the whole game's data with its save screens, converted (the data set
# game_install: game_saves with its cache filled) in share/vost/, the
# desktop entry in share/applications/, the icon drawn by tools/icongen in
# share/icons/hicolor/<size>/apps/ and the AppStream file in share/metainfo/. CPack packs the same as a Debian package
# (`cpack -G DEB` in the build folder) whose dependencies are the
# distribution's packages of the libraries the program links.
set(VOST_APP_ID org.vost.Vost)

set(vost_icons "")
foreach(size 48 64 128 256)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VOST_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND icongen ${icon} ${size}
    DEPENDS icongen
    COMMENT "Drawing the ${size} x ${size} icon"
    VERBATIM)
  list(APPEND vost_icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vost_icons ALL DEPENDS ${vost_icons})

configure_file(${PROJECT_SOURCE_DIR}/app/linux/${VOST_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${VOST_APP_ID}.metainfo.xml @ONLY)

install(TARGETS vost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/data/game_install/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vost)
# The cache's whole folder tree ("00" to "3f", each with its platform
# folders), which the engine otherwise makes at every start: the installed
# data folder is complete, and a start writes nothing into it.
set(VOST_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vost)
string(CONFIGURE [[
  set(cache "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@VOST_DATA_DIR@/Data/[Cache]")
  foreach(i RANGE 63)
    math(EXPR high "${i} / 16")
    math(EXPR low "${i} % 16")
    string(SUBSTRING "0123456789abcdef" ${high} 1 h)
    string(SUBSTRING "0123456789abcdef" ${low} 1 l)
    foreach(platform pc ps2 xbox ngc)
      file(MAKE_DIRECTORY "${cache}/${h}${l}/${platform}")
    endforeach()
  endforeach()
]] vost_cache_folders @ONLY)
install(CODE "${vost_cache_folders}")
install(FILES ${PROJECT_SOURCE_DIR}/app/linux/${VOST_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/${VOST_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vost)
set(CPACK_PACKAGE_VENDOR "VOST")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kart racing for one to four players on one screen")
set(CPACK_PACKAGE_DESCRIPTION "Cups, time trials and single races on banked oval tracks, in split screen,\n\
each player on the keyboard or a game pad.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VOST developers <vost@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The dependencies: when cpack runs, dpkg-shlibdeps (of dpkg-dev, which
# build-essential brings) names the packages of the shared libraries the
# program links. (CPack's own way runs `file` on every file of the data.)
# Without it, the packages of this distribution that hold them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libpng16-16, libqhull-r8.0")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/VostPackageDepends.cmake)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/VostPackageDepends.cmake CONTENT [[
find_program(vost_shlibdeps dpkg-shlibdeps)
if(CPACK_GENERATOR STREQUAL "DEB" AND vost_shlibdeps)
  set(work "${CPACK_PACKAGE_DIRECTORY}/_vost_shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  execute_process(COMMAND "${vost_shlibdeps}" -O "$<TARGET_FILE:vost>" WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
  file(REMOVE_RECURSE "${work}")
  if(status EQUAL 0 AND found MATCHES "shlibs:Depends=([^\n]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  endif()
endif()
]])
include(CPack)
