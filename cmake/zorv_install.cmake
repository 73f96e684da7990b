# What `cmake --install` puts under the prefix: the three SDK libraries and the
# platform library they run on, the exported headers (in include/zorv), a
# pkg-config file per SDK library and one for the window exports, and a CMake
# package (find_package(zorv)).
# The tree is relocatable: the libraries find each other through $ORIGIN, the
# .pc files and the CMake package find the prefix from where they lie.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZORV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zorv)
set(ZORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zorv)

set_target_properties(zorvplatform PROPERTIES EXPORT_NAME platform)
set_target_properties(zorv_sdk_headers PROPERTIES EXPORT_NAME headers)
set(zorv_installed_libraries mediakit storekit viewkit zorvplatform)
foreach(lib ${zorv_installed_libraries})
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endforeach()

install(TARGETS ${zorv_installed_libraries} zorv_sdk_headers
        EXPORT zorvTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${ZORV_INSTALL_INCLUDEDIR})

# The exported headers and whatever they include from the same folder (headers
# that only the libraries' own code uses stay out).
function(zorv_public_headers out)
  set(dir ${ZORV_ROOT}/src/SDK/include)
  set(pending ZORV_MediaKit.h ZORV_StoreKit.h ZORV_ViewKit.h ZORV_Window.h)
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found OR NOT EXISTS ${dir}/${header})
      continue()
    endif()
    list(APPEND found ${header})
    file(STRINGS ${dir}/${header} includes REGEX "^#include \"[^\"/]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  list(TRANSFORM found PREPEND ${dir}/)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
zorv_public_headers(zorv_headers)
install(FILES ${zorv_headers} DESTINATION ${ZORV_INSTALL_INCLUDEDIR})

# pkg-config: the prefix is found from the .pc file's own folder.
set(pc_up "")
string(REPLACE "/" ";" pc_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(part ${pc_parts})
  string(APPEND pc_up "/..")
endforeach()
set(ZORV_PC_PREFIX "\${pcfiledir}${pc_up}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(ZORV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
foreach(kind LIBDIR INCLUDEDIR)
  set(ZORV_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
    set(ZORV_PC_${kind} ${CMAKE_INSTALL_${kind}})
  endif()
endforeach()

# Only the library itself is linked by dynamic users; what it uses inside goes
# to the private fields, for static links.
get_target_property(platform_links zorvplatform LINK_LIBRARIES)
set(platform_requires "")
if("SDL2::SDL2" IN_LIST platform_links)
  set(platform_requires " sdl2")
endif()

# zorv_pkg_config(NAME DESCRIPTION LIB REQUIRES_PRIVATE LIBS_PRIVATE)
function(zorv_pkg_config name description lib requires libs)
  set(ZORV_PC_NAME ${name})
  set(ZORV_PC_DESCRIPTION ${description})
  set(ZORV_PC_LIB ${lib})
  set(ZORV_PC_REQUIRES_PRIVATE ${requires})
  set(ZORV_PC_LIBS_PRIVATE ${libs})
  configure_file(${ZORV_ROOT}/cmake/zorv.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
zorv_pkg_config(zorv-mediakit "Frame checks, motion-data and picture units, H.264 decoding, audio codecs"
                mediakit "libavcodec libavutil${platform_requires}" "-lzorvplatform -lstdc++ -lm -pthread")
zorv_pkg_config(zorv-storekit "Stream file recording and reading, recorder disks"
                storekit "zorv-mediakit" "")
zorv_pkg_config(zorv-viewkit "Players, display, sound, snapshots, talk channel"
                viewkit "zorv-storekit zorv-mediakit libjpeg" "")
# The window exports (ZORV_Window.h) live in the player library.
zorv_pkg_config(zorv-window "Windows of the display layer for C applications, to play into"
                viewkit "zorv-viewkit" "")

# The CMake package: imported targets zorv::mediakit, zorv::storekit, zorv::viewkit.
install(EXPORT zorvTargets NAMESPACE zorv:: DESTINATION ${ZORV_INSTALL_CMAKEDIR})
configure_package_config_file(${ZORV_ROOT}/cmake/zorvConfig.cmake.in ${CMAKE_BINARY_DIR}/zorvConfig.cmake
                              INSTALL_DESTINATION ${ZORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zorvConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zorvConfig.cmake ${CMAKE_BINARY_DIR}/zorvConfigVersion.cmake
        DESTINATION ${ZORV_INSTALL_CMAKEDIR})
