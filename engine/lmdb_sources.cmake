# LMDB for the 32-bit Windows build, from the C sources Debian ships in
# golang-github-bmatsuo-lmdb-go-dev (LMDB 0.9.19), compiled into a static
# library that rmapi32.dll takes in whole.
#
# LMDB's file format follows the width of size_t: page numbers, transaction
# ids, the map size, entry counts and the fixed-map address are size_t
# fields of its pages. So that a file written by this build is the file the
# 64-bit build writes (and the other way round), the copy compiled here
# makes those fields 64-bit. Nothing else changes: the copy is made at
# configure time in the build tree, and each change must match exactly once.
set(RM_LMDB_SOURCE_DIR "/usr/share/gocode/src/github.com/bmatsuo/lmdb-go/lmdb"
    CACHE PATH "Folder of LMDB's mdb.c, midl.c, lmdb.h and midl.h")
if(NOT EXISTS "${RM_LMDB_SOURCE_DIR}/mdb.c")
  message(FATAL_ERROR "LMDB sources not found in ${RM_LMDB_SOURCE_DIR}: "
                      "install golang-github-bmatsuo-lmdb-go-dev (scripts/setup.sh)")
endif()
set(RM_LMDB_DIR "${CMAKE_BINARY_DIR}/lmdb")
file(MAKE_DIRECTORY "${RM_LMDB_DIR}")

# Each change: the text it replaces must occur in the file.
function(rm_lmdb_change from to)
  string(FIND "${rm_lmdb_text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "LMDB ${rm_lmdb_name}: expected text not found: ${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${rm_lmdb_text}")
  set(rm_lmdb_text "${text}" PARENT_SCOPE)
endfunction()
macro(rm_lmdb_read name)
  set(rm_lmdb_name ${name})
  file(READ "${RM_LMDB_SOURCE_DIR}/${name}" rm_lmdb_text)
endmacro()
macro(rm_lmdb_write)
  file(WRITE "${RM_LMDB_DIR}/${rm_lmdb_name}.new" "${rm_lmdb_text}")
  file(COPY_FILE "${RM_LMDB_DIR}/${rm_lmdb_name}.new" "${RM_LMDB_DIR}/${rm_lmdb_name}" ONLY_IF_DIFFERENT)
endmacro()

rm_lmdb_read(lmdb.h)
rm_lmdb_write()
rm_lmdb_read(midl.c)
rm_lmdb_write()
rm_lmdb_read(midl.h)
rm_lmdb_change("typedef size_t MDB_ID;" "#include <stdint.h>\ntypedef uint64_t MDB_ID;")
rm_lmdb_write()
rm_lmdb_read(mdb.c)
rm_lmdb_change("\tsize_t\t\tmd_entries;" "\tuint64_t\tmd_entries;")
rm_lmdb_change("\tvoid\t\t*mm_address;" "\tunion { void *mm_address; uint64_t mm_address_64; };")
rm_lmdb_change("\tsize_t\t\tmm_mapsize;" "\tuint64_t\tmm_mapsize;")
rm_lmdb_change("return (*(size_t *)a->mv_data < *(size_t *)b->mv_data) ? -1 :"
               "return (*(MDB_ID *)a->mv_data < *(MDB_ID *)b->mv_data) ? -1 :")
rm_lmdb_change("\t\t*(size_t *)a->mv_data > *(size_t *)b->mv_data;"
               "\t\t*(MDB_ID *)a->mv_data > *(MDB_ID *)b->mv_data;")
rm_lmdb_write()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${RM_LMDB_SOURCE_DIR}/mdb.c" "${RM_LMDB_SOURCE_DIR}/midl.c" "${RM_LMDB_SOURCE_DIR}/midl.h"
  "${RM_LMDB_SOURCE_DIR}/lmdb.h")

add_library(rm_lmdb STATIC "${RM_LMDB_DIR}/mdb.c" "${RM_LMDB_DIR}/midl.c")
target_include_directories(rm_lmdb PUBLIC "${RM_LMDB_DIR}")
# 64-bit file offsets in LMDB's page writes; its own warnings stay its own.
target_compile_definitions(rm_lmdb PRIVATE _FILE_OFFSET_BITS=64)
target_compile_options(rm_lmdb PRIVATE -w)
