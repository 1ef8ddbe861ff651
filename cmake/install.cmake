# Installation, the CMake package, pkg-config files and the Debian packages.
#
# Nothing here names a module or a program. When the top-level directory has
# been read, every perchkit_module() of the build becomes
#   - a static library  <libdir>/libperchkit_<module>.a
#   - its merged object <libdir>/perchkit/<module>.o
#   - its headers       include/perchkit/<directory>/<header>.h, included
#                       as #include "net/ip46socket.h" with
#                       -I<prefix>/include/perchkit, or as
#                       #include <perchkit/net/ip46socket.h> with
#                       -I<prefix>/include
#   - an exported target perchkit::<module> and perchkit-<module>.pc,
# and every directory of modules also gets perchkit::<directory> /
# perchkit-<directory>.pc bringing all of its modules (perchkit::capture =
# vidcap + vidbuf). Every perchkit_program() is installed to bin/, and
# include/perchkit/version.h holds the version of the CMake project.
#
# The same perchkit::<module> targets exist in the build tree, so a project
# that takes perchkit in with add_subdirectory or FetchContent links them by
# the names find_package gives. build/include mirrors the installed include
# directory for the <perchkit/...> form.
#
# What a module needs at link time (other modules, Threads) comes from the
# NEEDS and THREADS of its perchkit_module() call, so a module that lands
# later is exported with the right needs and no edit here.
#
# Components: `dev` (headers, libraries, object modules, CMake and pkg-config
# files) and `demos` (the programs and their manual pages, docs/man/); CPack
# makes one Debian package of each, with the copyright and changelog that
# Debian policy asks for (cmake/debian/).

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

# The version macros, from the project's version: the one place it is written.
set(PERCHKIT_BUILD_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
               ${PERCHKIT_BUILD_INCLUDEDIR}/perchkit/version.h @ONLY)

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
  set(dirs)

  # Each module's directory, public headers (the header next to each source) and
  # link needs, as its perchkit_module() call gives them.
  foreach(mod IN LISTS modules)
    get_target_property(dir pk_${mod} SOURCE_DIR)
    get_target_property(srcs pk_${mod} SOURCES)
    get_target_property(needs_of_${mod} pk_${mod} PERCHKIT_NEEDS)
    get_target_property(threads_of_${mod} pk_${mod} PERCHKIT_THREADS)
    file(RELATIVE_PATH subdir ${PROJECT_SOURCE_DIR} ${dir})
    list(APPEND dirs ${subdir})
    list(APPEND modules_of_${subdir} ${mod})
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
  list(REMOVE_DUPLICATES dirs)
  foreach(subdir IN LISTS dirs)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${subdir} ${PERCHKIT_BUILD_INCLUDEDIR}/perchkit/${subdir}
         SYMBOLIC)
  endforeach()

  # Targets and install rules, one set per module.
  foreach(mod IN LISTS modules)
    # The module's objects, or fat LTO objects of its sources (perchkit_module()).
    get_target_property(archive_objects pk_${mod} PERCHKIT_ARCHIVE_OBJECTS)
    add_library(perchkit_${mod} STATIC $<TARGET_OBJECTS:${archive_objects}>)
    set_target_properties(perchkit_${mod} PROPERTIES
      EXPORT_NAME ${mod}
      LINKER_LANGUAGE CXX
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    add_library(perchkit::${mod} ALIAS perchkit_${mod})
    target_include_directories(perchkit_${mod} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<BUILD_INTERFACE:${PERCHKIT_BUILD_INCLUDEDIR}>
      $<INSTALL_INTERFACE:${PERCHKIT_INSTALL_INCLUDEDIR}>
      $<INSTALL_INTERFACE:include>)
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

  # One target per directory that brings all of its modules, unless a module
  # already carries the directory's name.
  set(dir_targets)
  foreach(subdir IN LISTS dirs)
    if(subdir IN_LIST modules)
      continue()
    endif()
    add_library(perchkit_dir_${subdir} INTERFACE)
    add_library(perchkit::${subdir} ALIAS perchkit_dir_${subdir})
    set_target_properties(perchkit_dir_${subdir} PROPERTIES EXPORT_NAME ${subdir})
    set(pc_requires)
    foreach(mod IN LISTS modules_of_${subdir})
      target_link_libraries(perchkit_dir_${subdir} INTERFACE perchkit_${mod})
      list(APPEND pc_requires perchkit-${mod})
    endforeach()
    install(TARGETS perchkit_dir_${subdir} EXPORT perchkitTargets COMPONENT dev)
    list(APPEND dir_targets ${subdir})
    string(REPLACE ";" ", " pc_requires "${pc_requires}")
    _perchkit_write_pc(perchkit-${subdir} "perchkit ${subdir}/ libraries" "${pc_requires}" "" "")
  endforeach()

  if(modules)
    install(FILES ${PERCHKIT_BUILD_INCLUDEDIR}/perchkit/version.h
            DESTINATION ${PERCHKIT_INSTALL_INCLUDEDIR} COMPONENT dev)
    set(exported ${modules} ${dir_targets})
    list(TRANSFORM exported PREPEND perchkit::)
    string(REPLACE ";" " " PERCHKIT_EXPORTED_TEXT "${exported}")
    string(REPLACE ";" " " PERCHKIT_MODULES_LIST "${modules}")
    string(REPLACE ";" " " PERCHKIT_COMPONENTS_TEXT "${modules} ${dir_targets}")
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
    # x86-64 and arm64 have the same pointer size: the multiarch triplet
    # tells them apart, where the consumer's compiler names one.
    if(CMAKE_LIBRARY_ARCHITECTURE)
      file(APPEND ${CMAKE_BINARY_DIR}/cmake/perchkitConfigVersion.cmake "
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_LIBRARY_ARCHITECTURE STREQUAL \"${CMAKE_LIBRARY_ARCHITECTURE}\")
  set(PACKAGE_VERSION \"\${PACKAGE_VERSION} (${CMAKE_LIBRARY_ARCHITECTURE})\")
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
")
    endif()
    install(EXPORT perchkitTargets NAMESPACE perchkit::
            DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR} COMPONENT dev)
    install(FILES ${CMAKE_BINARY_DIR}/cmake/perchkitConfig.cmake
                  ${CMAKE_BINARY_DIR}/cmake/perchkitConfigVersion.cmake
            DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR} COMPONENT dev)
  endif()
  if(programs)
    _perchkit_install_guard_programs("${programs}")
    install(TARGETS ${programs} RUNTIME DESTINATION bin COMPONENT demos)
  endif()
  _perchkit_install_manpages("${programs}")
  set(libraries)
  foreach(mod IN LISTS modules)
    list(APPEND libraries ${PERCHKIT_INSTALL_LIBDIR}/libperchkit_${mod}.a
         ${PERCHKIT_INSTALL_MODULEDIR}/${mod}.o)
  endforeach()
  _perchkit_install_strip(dev --strip-debug ${libraries})
  list(TRANSFORM programs PREPEND bin/ OUTPUT_VARIABLE installed_programs)
  _perchkit_install_strip(demos --strip-unneeded ${installed_programs})

  # For the install tests: what this build exports, and the headers it
  # installs (tools/header-check compiles each on its own).
  set_property(GLOBAL PROPERTY PERCHKIT_EXPORTED ${modules} ${dir_targets})
  set(installed_headers)
  foreach(mod IN LISTS modules)
    list(APPEND installed_headers ${headers_of_${mod}})
  endforeach()
  list(REMOVE_DUPLICATES installed_headers)
  list(JOIN installed_headers "\n" installed_headers)
  file(WRITE ${CMAKE_BINARY_DIR}/installed-headers.txt "${installed_headers}\n")
  string(REPLACE ";" " " listing "${modules} ${dir_targets}")
  message(STATUS "perchkit package exports: ${listing}")
endfunction()

# One prefix takes the development files of every architecture, but the
# programs of all of them would share bin/: installing over a program made
# for another machine stops the install (before any program is copied)
# instead of leaving the prefix's programs silently changed.
function(_perchkit_install_guard_programs programs)
  set(calls "")
  foreach(p IN LISTS programs)
    string(APPEND calls "perchkit_same_machine(\"$<TARGET_FILE:${p}>\" ${p})\n")
  endforeach()
  install(CODE "
    # e_machine as read below (two bytes, little-endian, in hex) in the
    # words tools/vm/run-in-vm and the Debian ports use.
    function(perchkit_machine_name hex out)
      if(hex STREQUAL \"3e00\")
        set(name x86-64)
      elseif(hex STREQUAL \"2800\")
        set(name armhf)
      elseif(hex STREQUAL \"b700\")
        set(name arm64)
      elseif(hex STREQUAL \"0300\")
        set(name i386)
      else()
        set(name \"ELF machine \${hex}\")
      endif()
      set(\${out} \"\${name}\" PARENT_SCOPE)
    endfunction()
    function(perchkit_same_machine new name)
      set(old \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${name}\")
      if(NOT EXISTS \"\${old}\")
        return()
      endif()
      # e_machine, two bytes at offset 18 of an ELF header.
      file(READ \"\${old}\" was OFFSET 18 LIMIT 2 HEX)
      file(READ \"\${new}\" now OFFSET 18 LIMIT 2 HEX)
      if(NOT was STREQUAL now)
        perchkit_machine_name(\${was} was_name)
        perchkit_machine_name(\${now} now_name)
        message(FATAL_ERROR \"\${old} is a program of another architecture \"
          \"(\${was_name}; this build's programs are \${now_name}); installing would \"
          \"replace it. Install this tree's programs under a prefix of their own, \"
          \"or only its development files: cmake --install <build> --component dev\")
      endif()
    endfunction()
    ${calls}" COMPONENT demos)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _perchkit_install_all)

# A cross consumer needs the toolchain this tree was built with: it goes
# beside the CMake package, which it then finds by itself (docs/install.md).
if(CMAKE_CROSSCOMPILING AND PERCHKIT_DEB_ARCH)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-${PERCHKIT_DEB_ARCH}.cmake
                ${PROJECT_SOURCE_DIR}/cmake/toolchain-debian-cross.cmake
          DESTINATION ${PERCHKIT_INSTALL_CMAKEDIR} COMPONENT dev)
endif()

# Debian wants gzip files without a name or time stamp (`gzip -n`), so the
# same text gives the same bytes on every build and architecture: the shared
# files of a Multi-Arch: same package must be identical.
find_program(PERCHKIT_GZIP gzip REQUIRED)
function(_perchkit_gzip_n src out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${PERCHKIT_GZIP} -9n -c ${src} > ${out}
    DEPENDS ${src} VERBATIM)
endfunction()

# A program's manual page is docs/man/<program>.1; each goes to the demos
# package as share/man/man1/<program>.1.gz.
function(_perchkit_install_manpages programs)
  set(pages)
  foreach(prog IN LISTS programs)
    set(page ${PROJECT_SOURCE_DIR}/docs/man/${prog}.1)
    if(NOT EXISTS ${page})
      message(WARNING "program ${prog} has no manual page docs/man/${prog}.1")
      continue()
    endif()
    set(gz ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
    _perchkit_gzip_n(${page} ${gz})
    list(APPEND pages ${gz})
  endforeach()
  if(pages)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
    add_custom_target(perchkit_manpages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION share/man/man1 COMPONENT demos)
  endif()
endfunction()

# Policy strips debugging information from static libraries and objects
# (`strip --strip-debug`, symbols kept so they still link) and the .comment
# and .note sections from everything; CMake strips only the symbols of
# programs and shared libraries. Done where a stripped install is asked for:
# `cmake --install --strip` and the Debian packages.
function(_perchkit_install_strip component mode)
  if(NOT CMAKE_STRIP OR NOT ARGN)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(f IN ITEMS ${ARGN})
        execute_process(COMMAND \"${CMAKE_STRIP}\" ${mode}
                        --remove-section=.comment --remove-section=.note
                        --enable-deterministic-archives
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR \"strip ${mode} \${f} failed\")
        endif()
      endforeach()
    endif()" COMPONENT ${component})
endfunction()

# The copyright file (machine-readable, the licence from LICENSE) and the
# changelog, in share/doc/<package>/ of each package.
function(_perchkit_install_debian_docs)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license)
  set(PERCHKIT_COPYRIGHT "")
  set(PERCHKIT_LICENSE_TEXT "")
  set(in_text FALSE)
  foreach(line IN LISTS license)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(PERCHKIT_COPYRIGHT "${CMAKE_MATCH_1}")
      set(in_text TRUE)
    elseif(in_text AND line STREQUAL "")
      string(APPEND PERCHKIT_LICENSE_TEXT " .\n")
    elseif(in_text)
      string(APPEND PERCHKIT_LICENSE_TEXT " ${line}\n")
    endif()
  endforeach()
  if(NOT PERCHKIT_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
  endif()
  # The text starts after the blank line that follows the copyright line.
  string(REGEX REPLACE "^ \\.\n" "" PERCHKIT_LICENSE_TEXT "${PERCHKIT_LICENSE_TEXT}")
  string(REGEX REPLACE "\n$" "" PERCHKIT_LICENSE_TEXT "${PERCHKIT_LICENSE_TEXT}")
  set(dir ${CMAKE_BINARY_DIR}/debian)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${dir}/copyright @ONLY)
  _perchkit_gzip_n(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${dir}/changelog.gz)
  add_custom_target(perchkit_changelog ALL DEPENDS ${dir}/changelog.gz)
  foreach(comp IN ITEMS dev demos)
    string(TOUPPER ${comp} up)
    install(FILES ${dir}/copyright ${dir}/changelog.gz
            DESTINATION share/doc/${CPACK_DEBIAN_${up}_PACKAGE_NAME} COMPONENT ${comp})
  endforeach()
endfunction()

# Debian packages: `cmake --build <dir> --target package`, or `make package`.
# Not when perchkit is part of another project, whose packages they would be.
if(NOT PERCHKIT_PACKAGING)
  return()
endif()
set(PERCHKIT_DEB_MAINTAINER "perchkit maintainers <maintainers@perchkit.invalid>"
    CACHE STRING "Maintainer field of the Debian packages (\"Name <address>\")")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME perchkit)
set(CPACK_PACKAGE_VENDOR perchkit)
set(CPACK_PACKAGE_CONTACT "${PERCHKIT_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev demos)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Symbols of programs stripped by CMake, the rest by _perchkit_install_strip.
set(CPACK_STRIP_FILES ON)
# CPack would ask dpkg for the build machine's architecture; a cross build
# packages for its target (cmake/perchkit.cmake names it).
if(PERCHKIT_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PERCHKIT_DEB_ARCH})
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libperchkit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# libstdc++-dev is virtual: a real package first, as policy asks.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev, libstdc++-12-dev | libstdc++-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "small C++17 libraries for embedded Linux boards - development files
perchkit is a set of small C++17 libraries for programs on 32-bit ARM boards
and x86-64 hosts: a reporting interface supplied by the program, dual-stack
and IPv4 UDP/TCP sockets whose blocking receive another thread can stop by a
signal, Video4Linux2 memory-mapped capture, host services, mean and variance
estimators and a word splitter.

This package holds the headers, static libraries, relocatable object modules,
CMake package and pkg-config files. It is Multi-Arch: same, so the packages
of the build machine and of the board install side by side for
cross-building.")
# Multi-Arch is written in by cmake/deb-multiarch.cmake: CPack of CMake 3.25
# has no field for it.
set(CPACK_PERCHKIT_MULTIARCH_SAME libperchkit-dev)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-multiarch.cmake)
set(CPACK_DEBIAN_DEMOS_PACKAGE_NAME perchkit-demos)
set(CPACK_DEBIAN_DEMOS_PACKAGE_SECTION misc)
# Set by hand rather than by dpkg-shlibdeps, which cannot read a cross
# build's libraries from the build machine's package database.
set(CPACK_DEBIAN_DEMOS_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12)")
set(CPACK_DEBIAN_DEMOS_DESCRIPTION
    "demonstration programs of the perchkit libraries
Console programs that each show one perchkit library at work in a fixed
scenario: wrenprobe and larkear receive UDP datagrams on port 8090 and stop
their receiving thread by a signal, portecho echoes datagrams to the
terminal, owlshot captures frames from /dev/video0, meancheck and
windowcheck print statistics of fixed series.")
include(CPack)
_perchkit_install_debian_docs()
