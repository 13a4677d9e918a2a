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
# (a leaf read as a branch or the other way round). LMDB's assertions are
# compiled in; those a damaged file can reach are changed into returns of
# MDB_CORRUPTED that mark the transaction failed, as LMDB does for the
# damage it finds itself, so a damaged file is an error, never an abort.
# The copy is made in the build tree, at configure time or (for the fuzz
# build) by
#   cmake -DRM_LMDB_DIR=FOLDER -P engine/lmdb_sources.cmake
# and each change must match the text it replaces, once: a change that no
# longer matches stops the configure.
set(RM_LMDB_SOURCE_DIR "/usr/local/src/lmdb-0.9.24/libraries/liblmdb"
    CACHE PATH "Folder of LMDB's mdb.c, midl.c, lmdb.h and midl.h")
if(NOT EXISTS "${RM_LMDB_SOURCE_DIR}/mdb.c")
  message(FATAL_ERROR "LMDB sources not found in ${RM_LMDB_SOURCE_DIR}: "
                      "run scripts/setup.sh, which unpacks them there")
endif()
# The changes below are made to 0.9.24's text: another version is refused
# (an older cache entry may still name one).
file(STRINGS "${RM_LMDB_SOURCE_DIR}/lmdb.h" rm_lmdb_version REGEX "^#define MDB_VERSION_(MAJOR|MINOR|PATCH)")
string(REGEX REPLACE "[^0-9]+" "." rm_lmdb_version "${rm_lmdb_version}")
if(NOT rm_lmdb_version STREQUAL ".0.9.24")
  message(FATAL_ERROR "LMDB in ${RM_LMDB_SOURCE_DIR} is not 0.9.24 (${rm_lmdb_version}): "
                      "set RM_LMDB_SOURCE_DIR to the folder scripts/setup.sh fills")
endif()
if(NOT RM_LMDB_DIR)
  set(RM_LMDB_DIR "${CMAKE_BINARY_DIR}/lmdb")
endif()
file(MAKE_DIRECTORY "${RM_LMDB_DIR}")

# Each change: the text it replaces must occur in the file, once.
function(rm_lmdb_change from to)
  string(FIND "${rm_lmdb_text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "LMDB ${rm_lmdb_name}: expected text not found: ${from}")
  endif()
  string(FIND "${rm_lmdb_text}" "${from}" last REVERSE)
  if(NOT last EQUAL at)
    message(FATAL_ERROR "LMDB ${rm_lmdb_name}: text found more than once: ${from}")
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
# The page check, where a page is taken from the map.
rm_lmdb_change("#include <errno.h>\n" "#include <errno.h>\n#include \"engine/page_check.h\"\n")
rm_lmdb_change("\t\tlevel = 0;\n\t\tp = (MDB_page *)(env->me_map + env->me_psize * pgno);\n" "\
\t\tlevel = 0;\n\
\t\tp = (MDB_page *)(env->me_map + env->me_psize * pgno);\n\
\t\tif (!rm_page_check(env->me_userctx, p, pgno, txn->mt_next_pgno, env->me_psize)) {\n\
\t\t\ttxn->mt_flags |= MDB_TXN_ERROR;\n\
\t\t\treturn MDB_CORRUPTED;\n\
\t\t}\n")
# Pages LMDB dirties are its own from then on.
rm_lmdb_change("\tmid.mid = mp->mp_pgno;\n\tmid.mptr = mp;\n" "\
\trm_page_written(txn->mt_env->me_userctx, mp->mp_pgno);\n\
\tmid.mid = mp->mp_pgno;\n\
\tmid.mptr = mp;\n")
# Every leaf lies at one depth: a sibling is of the kind of the page it replaces.
rm_lmdb_change("\tmdb_cursor_push(mc, mp);\n\tif (!move_right)\n" "\
\tif ((mp->mp_flags ^ mc->mc_pg[mc->mc_top + 1]->mp_flags) & (P_BRANCH|P_LEAF)) {\n\
\t\tmc->mc_flags &= ~(C_INITIALIZED|C_EOF);\n\
\t\tmc->mc_txn->mt_flags |= MDB_TXN_ERROR;\n\
\t\treturn MDB_CORRUPTED;\n\
\t}\n\
\tmdb_cursor_push(mc, mp);\n\
\tif (!move_right)\n")
# LMDB's assertions that a damaged file can reach are errors instead, as
# LMDB reports the damage it finds itself: the transaction is failed and the
# call returns MDB_CORRUPTED. A root on a meta page (the engine's checks of
# the meta pages and of named databases' records refuse one first; this is
# the last guard, a line away from the field).
rm_lmdb_change("\tmdb_cassert(mc, root > 1);\n" "\
\tif (root < 2) {\n\
\t\tmc->mc_txn->mt_flags |= MDB_TXN_ERROR;\n\
\t\treturn MDB_CORRUPTED;\n\
\t}\n")
# A branch page with a single child, outside the free-page database.
rm_lmdb_change("\t\tmdb_cassert(mc, !mc->mc_dbi || NUMKEYS(mp) > 1);\n" "\
\t\tif (mc->mc_dbi && NUMKEYS(mp) < 2) {\n\
\t\t\tmc->mc_txn->mt_flags |= MDB_TXN_ERROR;\n\
\t\t\treturn MDB_CORRUPTED;\n\
\t\t}\n")
rm_lmdb_write()
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${RM_LMDB_SOURCE_DIR}/mdb.c" "${RM_LMDB_SOURCE_DIR}/midl.c" "${RM_LMDB_SOURCE_DIR}/midl.h"
  "${RM_LMDB_SOURCE_DIR}/lmdb.h")

add_library(rm_lmdb STATIC "${RM_LMDB_DIR}/mdb.c" "${RM_LMDB_DIR}/midl.c")
target_include_directories(rm_lmdb PUBLIC "${RM_LMDB_DIR}" PRIVATE "${CMAKE_SOURCE_DIR}")
set_target_properties(rm_lmdb PROPERTIES POSITION_INDEPENDENT_CODE ON)
# 64-bit file offsets in LMDB's page writes. LMDB's assertions stay on, also
# in the release builds (whose flags define NDEBUG: -UNDEBUG comes after
# them): they check its own invariants, and the ones a damaged file could
# reach return MDB_CORRUPTED instead (the changes above). Its own warnings
# stay its own.
target_compile_definitions(rm_lmdb PRIVATE _FILE_OFFSET_BITS=64)
target_compile_options(rm_lmdb PRIVATE -UNDEBUG -w)
