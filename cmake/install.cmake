# Installation, the CMake package, pkg-config files and the Debian packages.
#
# Nothing here names a module or a program. When the top-level directory has
# been read, every perchkit_module() of the build becomes
#   - a static library  <libdir>/libperchkit_<module>.a
#   - its merged object <libdir>/perchkit/<module>.o
#   - its headers       include/perchkit/<room>/<header>.h, so consumers keep
#                       writing #include "net/ip46socket.h" with
#                       -I<prefix>/include/perchkit
#   - an exported target perchkit::<module> and perchkit-<module>.pc,
# and every room of modules also gets perchkit::<room> / perchkit-<room>.pc
# bringing all of its modules (perchkit::capture = vidcap + vidbuf).
# Every perchkit_program() is installed to bin/.
#
# What a module needs at link time (other modules, Threads) comes from the
# NEEDS and THREADS of its perchkit_module() call, so a module that lands
# later is exported with the right needs and no edit here.
#
# Components: `dev` (headers, libraries, object modules, CMake and pkg-config
# files) and `demos` (the programs); CPack makes one Debian package of each.

include(CMakePackageConfigHelpers)

# Debian's multiarch layout (lib/x86_64-linux-gnu, lib/arm-linux-gnueabihf),
# so the development files of both architectures can share one prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(PERCHKIT_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(PERCHKIT_INSTALL_LIBDIR lib)
endif()
set(PERCHKIT_INSTALL_INCLUDEDIR include/perchkit)
set(PERCHKIT_INSTALL_MODULEDIR ${PERCHKIT_INSTALL_LIBDIR}/perchkit)
set(PERCHKIT_INSTALL_CMAKEDIR ${PERCHKIT_INSTALL_LIBDIR}/cmake/perchkit)
set(PERCHKIT_INSTALL_PKGCONFIGDIR ${PERCHKIT_INSTALL_LIBDIR}/pkgconfig)

# The first comment line of a header, used as the pkg-config description.
function(_perchkit_header_summary file fallback out)
  set(text "${fallback}")
  if(file)
    file(STRINGS ${file} first LIMIT_COUNT 1 REGEX "^//")
    if(first)
      string(REGEX REPLACE "^//+[ \t]*" "" text "${first}")
      string(REGEX REPLACE "[.:][ \t]*$" "" text "${text}")
    endif()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_perchkit_write_pc name description requires libs module)
  file(RELATIVE_PATH up ${CMAKE_INSTALL_PREFIX}/${PERCHKIT_INSTALL_PKGCONFIGDIR}
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" up "${up}")
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${description}")
  set(PC_REQUIRES "${requires}")
  set(PC_LIBS "${libs}")
  set(PC_MODULE "${module}")
  set(PC_PREFIX_FROM_PCFILEDIR "${up}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/perchkit.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc
          DESTINATION ${PERCHKIT_INSTALL_PKGCONFIGDIR} COMPONENT dev)
endfunction()

# Runs once the whole tree has been read (deferred from below).
function(_perchkit_install_all)
  get_property(modules GLOBAL PROPERTY PERCHKIT_MODULES)
  get_property(programs GLOBAL PROPERTY PERCHKIT_PROGRAMS)
  set(rooms)

  # Each module's room, public headers (the header next to each source) and
  # link needs, as its perchkit_module() call gives them.
  foreach(mod IN LISTS modules)
    get_target_property(dir pk_${mod} SOURCE_DIR)
    get_target_property(srcs pk_${mod} SOURCES)
    get_target_property(needs_of_${mod} pk_${mod} PERCHKIT_NEEDS)
    get_target_property(threads_of_${mod} pk_${mod} PERCHKIT_THREADS)
    file(RELATIVE_PATH room ${PROJECT_SOURCE_DIR} ${dir})
    list(APPEND rooms ${room})
    list(APPEND modules_of_${room} ${mod})
    set(headers_of_${mod})
    foreach(src IN LISTS srcs)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
      cmake_path(REPLACE_EXTENSION src LAST_ONLY .h OUTPUT_VARIABLE header)
      if(EXISTS ${header})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
        list(APPEND headers_of_${mod} ${rel})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES rooms)

  # Targets and install rules, one set per module.
  foreach(mod IN LISTS modules)
    # The objects compiled once for the merged module make the archive too.
    add_library(perchkit_${mod} STATIC $<TARGET_OBJECTS:pk_${mod}>)
    set_target_properties(perchkit_${mod} PROPERTIES
      EXPORT_NAME ${mod}
      LINKER_LANGUAGE CXX
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    target_include_directories(perchkit_${mod} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:${PERCHKIT_INSTALL_INCLUDEDIR}>)
    target_compile_features(perchkit_${mod} INTERFACE cxx_std_17)
    set(pc_requires)
    set(pc_libs "-L\${libdir} -lperchkit_${mod}")
    foreach(need IN LISTS needs_of_${mod})
      target_link_libraries(perchkit_${mod} INTERFACE perchkit_${need})
      list(APPEND pc_requires perchkit-${need})
    endforeach()
    if(threads_of_${mod})
      target_link_libraries(perchkit_${mod} INTERFACE Threads::Threads)
      string(APPEND pc_libs " -pthread")
    endif()
    install(TARGETS perchkit_${mod} EXPORT perchkitTargets
            ARCHIVE DESTINATION ${PERCHKIT_INSTALL_LIBDIR} COMPONENT dev)
    install(FILES ${PERCHKIT_MODULE_DIR}/${mod}.o
            DESTINATION ${PERCHKIT_INSTALL_MODULEDIR} COMPONENT dev)
    foreach(h IN LISTS headers_of_${mod})
      get_filename_component(hdir ${h} DIRECTORY)
      install(FILES ${PROJECT_SOURCE_DIR}/${h}
              DESTINATION ${PERCHKIT_INSTALL_INCLUDEDIR}/${hdir} COMPONENT dev)
    endforeach()
    set(first_header "")
    if(headers_of_${mod})
      list(GET headers_of_${mod} 0 first_header)
      set(first_header ${PROJECT_SOURCE_DIR}/${first_header})
    endif()
    _perchkit_header_summary("${first_header}" "perchkit ${mod} module" summary)
    string(REPLACE ";" ", " pc_requires "${pc_requires}")
    _perchkit_write_pc(perchkit-${mod} "${summary}" "${pc_requires}" "${pc_libs}"
                       "\${libdir}/perchkit/${mod}.o")
  endforeach()

  # One target per room that brings all of its modules, unless a module
  # already carries the room's name.
  set(room_targets)
  foreach(room IN LISTS rooms)
    if(room IN_LIST modules)
      continue()
    endif()
    add_library(perchkit_room_${room} INTERFACE)
    set_target_properties(perchkit_room_${room} PROPERTIES EXPORT_NAME ${room})
    set(pc_requires)
    foreach(mod IN LISTS modules_of_${room})
      target_link_libraries(perchkit_room_${room} INTERFACE perchkit_${mod})
      list(APPEND pc_requires perchkit-${mod})
    endforeach()
    install(TARGETS perchkit_room_${room} EXPORT perchkitTargets COMPONENT dev)
    list(APPEND room_targets ${room})
    string(REPLACE ";" ", " pc_requires "${pc_requires}")
    _perchkit_write_pc(perchkit-${room} "perchkit ${room}/ libraries" "${pc_requires}" "" "")
  endforeach()

  if(modules)
    set(exported ${modules} ${room_targets})
    list(TRANSFORM exported PREPEND perchkit::)
    string(REPLACE ";" " " PERCHKIT_EXPORTED_TEXT "${exported}")
    string(REPLACE ";" " " PERCHKIT_MODULES_LIST "${modules}")
    configure_package_config_file(
      ${PROJECT_SOURCE_DIR}/cmake/perchkitConfig.cmake.in
      ${CMAKE_BINARY_DIR}/cmake/perchkitConfig.cmake
      INSTALL_DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR}
      PATH_VARS PERCHKIT_INSTALL_INCLUDEDIR PERCHKIT_INSTALL_MODULEDIR)
    # 0.x: a minor release may change the interfaces. The pointer size in the
    # version file keeps an armhf tree from answering an x86-64 build.
    write_basic_package_version_file(
      ${CMAKE_BINARY_DIR}/cmake/perchkitConfigVersion.cmake
      COMPATIBILITY SameMinorVersion)
    install(EXPORT perchkitTargets NAMESPACE perchkit::
            DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR} COMPONENT dev)
    install(FILES ${CMAKE_BINARY_DIR}/cmake/perchkitConfig.cmake
                  ${CMAKE_BINARY_DIR}/cmake/perchkitConfigVersion.cmake
            DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR} COMPONENT dev)
  endif()
  if(programs)
    install(TARGETS ${programs} RUNTIME DESTINATION bin COMPONENT demos)
  endif()

  # For the install tests: what this build exports.
  set_property(GLOBAL PROPERTY PERCHKIT_EXPORTED ${modules} ${room_targets})
  string(REPLACE ";" " " listing "${modules} ${room_targets}")
  message(STATUS "perchkit package exports: ${listing}")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _perchkit_install_all)

# Debian packages: `cmake --build <dir> --target package`, or `make package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME perchkit)
set(CPACK_PACKAGE_VENDOR perchkit)
set(CPACK_PACKAGE_CONTACT "perchkit maintainers <perchkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "small C++17 libraries for embedded Linux boards and x86-64 hosts")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev demos)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack would ask dpkg for the build machine's architecture; a cross build
# packages for its target.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-linux-gnu")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libperchkit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev, libstdc++-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "perchkit development files: headers, static libraries, relocatable object modules, CMake package and pkg-config files")
set(CPACK_DEBIAN_DEMOS_PACKAGE_NAME perchkit-demos)
set(CPACK_DEBIAN_DEMOS_PACKAGE_SECTION net)
# Set by hand rather than by dpkg-shlibdeps, which cannot read a cross
# build's libraries from the build machine's package database.
set(CPACK_DEBIAN_DEMOS_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12)")
set(CPACK_COMPONENT_DEMOS_DESCRIPTION
    "perchkit demonstration programs: console programs that show each library at work")
include(CPack)
