# LMDB for both builds, from Debian's source package of LMDB 0.9.24 (the
# version Debian's liblmdb ships), unpacked with Debian's patches by
# scripts/setup.sh into /usr/local/src/lmdb-0.9.24 (the patches touch only
# the Makefile and the Doxyfile), compiled into a static library that
# rmapi32 takes in whole: both builds run one LMDB.
#
# LMDB's file format follows the width of size_t: page numbers, transaction
# ids, the map size, entry counts and the fixed-map address are size_t
# fields of its pages. So that a file written by the 32-bit build is the
# file the 64-bit build writes (and the other way round), the copy compiled
# here makes those fields 64-bit (on 64 bits that changes nothing).
#
# LMDB trusts the pages it takes from the map. The copy calls the engine's
# page check (page_check.h) where mdb_page_get takes a page from the map,
# tells it of every page LMDB dirties (it writes those itself), and refuses
# a sibling move that lands on a page of another kind than the one it left
# (a leaf read as a branch or the other way round), and a LEAF2 page
# anywhere but as a leaf of a sub-database of fixed-size duplicates. LMDB's assertions are
# compiled in; those a damaged file can reach are changed into returns of
# MDB_CORRUPTED that mark the transaction failed, as LMDB does for the
# damage it finds itself, so a damaged file is an error, never an abort.
# Without a lock file (MDB_NOLOCK) a writer asks the engine for the oldest
# state a reader in another process still reads, and a reader's
# transactions all start from one held copy of its meta page.
#
# Each change is a patch in lmdb-patches/, applied in the order of its
# series file (engine/README.md says how to add one). The patches are
# applied to a copy in the build tree, at configure time or (for the fuzz
# build) by
#   cmake -DRM_LMDB_DIR=FOLDER -P engine/lmdb_sources.cmake
# and each must apply exactly: no fuzz, no offset, nothing rejected or
# already applied; a patch that does not stops the configure. The unpacked
# sources stay as they are.
set(RM_LMDB_SOURCE_DIR "/usr/local/src/lmdb-0.9.24/libraries/liblmdb"
    CACHE PATH "Folder of LMDB's mdb.c, midl.c, lmdb.h and midl.h")
if(NOT EXISTS "${RM_LMDB_SOURCE_DIR}/mdb.c")
  message(FATAL_ERROR "LMDB sources not found in ${RM_LMDB_SOURCE_DIR}: "
                      "run scripts/setup.sh, which unpacks them there")
endif()
# The patches are made against 0.9.24's text: another version is refused
# (an older cache entry may still name one).
file(STRINGS "${RM_LMDB_SOURCE_DIR}/lmdb.h" rm_lmdb_version REGEX "^#define MDB_VERSION_(MAJOR|MINOR|PATCH)")
string(REGEX REPLACE "[^0-9]+" "." rm_lmdb_version "${rm_lmdb_version}")
if(NOT rm_lmdb_version STREQUAL ".0.9.24")
  message(FATAL_ERROR "LMDB in ${RM_LMDB_SOURCE_DIR} is not 0.9.24 (${rm_lmdb_version}): "
                      "set RM_LMDB_SOURCE_DIR to the folder scripts/setup.sh fills")
endif()
find_program(RM_PATCH patch REQUIRED)
if(NOT RM_LMDB_DIR)
  set(RM_LMDB_DIR "${CMAKE_BINARY_DIR}/lmdb")
endif()
set(rm_lmdb_files lmdb.h midl.h midl.c mdb.c)
set(rm_lmdb_patch_dir "${CMAKE_CURRENT_LIST_DIR}/lmdb-patches")
file(STRINGS "${rm_lmdb_patch_dir}/series" rm_lmdb_series REGEX "^[^#]")

# The series is applied to a fresh copy; the files that come out replace
# the build tree's only where they differ, so that a configure recompiles
# LMDB only when its text changed.
set(rm_lmdb_work "${RM_LMDB_DIR}/patching")
file(REMOVE_RECURSE "${rm_lmdb_work}")
file(MAKE_DIRECTORY "${rm_lmdb_work}")
foreach(f IN LISTS rm_lmdb_files)
  file(COPY_FILE "${RM_LMDB_SOURCE_DIR}/${f}" "${rm_lmdb_work}/${f}")
endforeach()
foreach(p IN LISTS rm_lmdb_series)
  string(STRIP "${p}" p)
  execute_process(
    COMMAND "${RM_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
            --reject-file=- -d "${rm_lmdb_work}" -i "${rm_lmdb_patch_dir}/${p}"
    INPUT_FILE /dev/null RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "offset|fuzz|FAILED|[Rr]eversed|[Ss]kipping")
    message(FATAL_ERROR "LMDB: ${p} does not apply exactly to ${RM_LMDB_SOURCE_DIR}:\n${out}")
  endif()
endforeach()
foreach(f IN LISTS rm_lmdb_files)
  file(COPY_FILE "${rm_lmdb_work}/${f}" "${RM_LMDB_DIR}/${f}" ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${rm_lmdb_work}")
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
list(TRANSFORM rm_lmdb_files PREPEND "${RM_LMDB_SOURCE_DIR}/" OUTPUT_VARIABLE rm_lmdb_sources)
list(TRANSFORM rm_lmdb_series PREPEND "${rm_lmdb_patch_dir}/" OUTPUT_VARIABLE rm_lmdb_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${rm_lmdb_sources} "${rm_lmdb_patch_dir}/series" ${rm_lmdb_patches})

add_library(rm_lmdb STATIC "${RM_LMDB_DIR}/mdb.c" "${RM_LMDB_DIR}/midl.c")
target_include_directories(rm_lmdb PUBLIC "${RM_LMDB_DIR}" PRIVATE "${CMAKE_SOURCE_DIR}")
set_target_properties(rm_lmdb PROPERTIES POSITION_INDEPENDENT_CODE ON)
# 64-bit file offsets in LMDB's page writes. LMDB's assertions stay on, also
# in the release builds (whose flags define NDEBUG: -UNDEBUG comes after
# them): they check its own invariants, and the ones a damaged file could
# reach return MDB_CORRUPTED instead (the patches). Its own warnings
# stay its own.
target_compile_definitions(rm_lmdb PRIVATE _FILE_OFFSET_BITS=64)
target_compile_options(rm_lmdb PRIVATE -UNDEBUG -w)
# LMDB reads the sub-pages of sorted duplicates in place, inside a leaf
# node, where they are only 2-byte aligned: its page header there is read
# through a misaligned pointer, which the x86 targets of both builds allow.
# The sanitizer build checks every other kind of undefined behaviour in it.
if(KDX_SANITIZE)
  target_compile_options(rm_lmdb PRIVATE -fno-sanitize=alignment)
endif()
