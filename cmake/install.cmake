# Install rules and packages: the library, the record manager, kdxutil, the
# public headers, the manual, the documentation and LMDB's licence in the
# usual places; a CMake package (find_package(kdxut32)) and, natively,
# pkg-config files; on Windows a zip of the same tree (cpack in the win32
# build directory).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KDX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kdxut32)

# Natively the libraries carry a versioned soname; the interface is frozen
# (fixed ordinals on Windows), so the soname changes only with the major
# version. Installed programs and libraries find each other relative to
# themselves, never through the build tree. They are linked with that
# RUNPATH in the build tree as well: one that the install rewrites in place
# would carry an empty entry there, which the loader reads as the current
# folder. kdxutil's second entry is for the build tree, where the libraries
# lie beside it.
if(NOT WIN32)
  set_target_properties(kdxut32 rmapi32 PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  file(RELATIVE_PATH KDX_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kdxutil PROPERTIES
    INSTALL_RPATH "$ORIGIN/${KDX_BIN_TO_LIB}:$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  set_target_properties(kdxut32 PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
endif()

install(TARGETS rmapi32 kdxutil
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The linker's own import library of kdxut32.dll knows only the plain export
# names, which a stdcall host cannot bind to; the host import library below
# takes its place, so this one stays out of the installed tree.
install(TARGETS kdxut32
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/linker-import COMPONENT linker_import EXCLUDE_FROM_ALL)
install(FILES include/kdxut32.h engine/rmapi32.h engine/rm_status.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  # The import library hosts link: it binds the decorated stdcall names a
  # compiler emits to the plain exported names. The module definition files
  # go beside it: kdxut32.def is the DLL's export table with its ordinals,
  # kdxut32_host.def the one the host import library is made from (for other
  # toolchains' import tools), rmapi32.def the record manager's.
  set(KDX_HOST_IMPLIB_NAME libkdxut32.dll.a)
  install(FILES ${KDX_HOST_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RENAME ${KDX_HOST_IMPLIB_NAME})
  install(FILES frame/kdxut32.def frame/kdxut32_host.def engine/rmapi32.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The manual page is written alongside kdxutil; install it once it is there.
install(FILES docs/kdxutil.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
# The documentation keeps the source tree's layout, so that its links hold:
# the README, docs/, the example host and the example descriptions.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/library.md docs/description-files.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/host/host.c examples/host/CMakeLists.txt examples/host/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/host)
install(FILES examples/customers.desc examples/notes.desc examples/orderkey.desc
              examples/people.desc examples/CASEFOLD.ACS
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# rmapi32 carries LMDB: its licence (the OpenLDAP Public License, which asks
# that binaries come with its notices) and its copyright notice, from the
# sources the engine compiles (engine/lmdb_sources.cmake).
install(FILES ${RM_LMDB_SOURCE_DIR}/LICENSE ${RM_LMDB_SOURCE_DIR}/COPYRIGHT
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/lmdb)

# ---- CMake package: find_package(kdxut32) ----------------------------------
# Imported targets kdxut32::kdxut32 (the library, with its header) and
# kdxut32::rmapi32 (the record manager), located relative to the package's
# own folder so that the installed tree can be moved. A host links the
# import libraries on Windows, natively the libraries under their sonames.
if(WIN32)
  set(KDX_PKG_KDXUT32_LOCATION "${CMAKE_INSTALL_BINDIR}/kdxut32.dll")
  set(KDX_PKG_KDXUT32_LINK
    "IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/${KDX_HOST_IMPLIB_NAME}\"")
  set(KDX_PKG_RMAPI32_LOCATION "${CMAKE_INSTALL_BINDIR}/rmapi32.dll")
  set(KDX_PKG_RMAPI32_LINK
    "IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/librmapi32.dll.a\"")
else()
  set(KDX_PKG_KDXUT32_LOCATION "${CMAKE_INSTALL_LIBDIR}/libkdxut32.so.${PROJECT_VERSION}")
  set(KDX_PKG_KDXUT32_LINK "IMPORTED_SONAME libkdxut32.so.${PROJECT_VERSION_MAJOR}")
  set(KDX_PKG_RMAPI32_LOCATION "${CMAKE_INSTALL_LIBDIR}/librmapi32.so.${PROJECT_VERSION}")
  set(KDX_PKG_RMAPI32_LINK "IMPORTED_SONAME librmapi32.so.${PROJECT_VERSION_MAJOR}")
endif()
configure_package_config_file(cmake/kdxut32-config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake-package/kdxut32-config.cmake
  INSTALL_DESTINATION ${KDX_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake-package/kdxut32-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake-package/kdxut32-config.cmake
              ${CMAKE_BINARY_DIR}/cmake-package/kdxut32-config-version.cmake
  DESTINATION ${KDX_CMAKE_DIR})

# ---- pkg-config, for native hosts -------------------------------------------
# The prefix is found from the .pc file's own folder, so the files stay
# right wherever the tree is installed (cmake --install --prefix, DESTDIR).
if(NOT WIN32)
  file(RELATIVE_PATH KDX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" KDX_PC_TO_PREFIX "${KDX_PC_TO_PREFIX}")
  foreach(pc kdxut32 rmapi32)
    configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/cmake-package/${pc}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/cmake-package/${pc}.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endforeach()
endif()

# ---- The Windows zip ----------------------------------------------------------
# cpack in build/win32 packs the installed tree: bin/ (kdxut32.dll,
# rmapi32.dll, kdxutil.exe), include/, lib/ (import libraries, .def files,
# the CMake package), share/ (manual and documentation, LMDB's licence).
set(CPACK_PACKAGE_NAME kdxut32)
set(CPACK_PACKAGE_VENDOR "kdxut32")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Maintenance library for the data files of a keyed-file record manager")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
