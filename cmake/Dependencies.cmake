# SuiteSparse as Debian ships it (5 in Debian 12, 7 in Debian 13) and as vcpkg installs it (7):
# headers in a suitesparse/ subfolder, found by name. Without the private copy below, the
# libraries are found by name too where SuiteSparse has no CMake package (SuiteSparse 5), and
# through KLU's package where it has one (varnok_find_klu_package).
find_path(KLU_INCLUDE_DIR klu.h PATH_SUFFIXES suitesparse REQUIRED)

# The private copy, the default on Linux only: KLU and the three libraries it calls are linked
# from their static archives, and the library holds its own copy, whose memory functions, in
# place of SuiteSparse_config's, keep the factorisation's blocks for the next one
# (powerflow/KLUMemoryFunctions.cpp, powerflow/FactorMemory.h). It needs the shared library's
# version script, which keeps the copy's symbols local. SuiteSparse_config itself is not
# linked, so a call of the copy that those definitions miss fails the link instead of going
# elsewhere.
#
# Whether the copy can be had is decided by linking it: a small shared library of the memory
# functions and the KLU calls the library makes, against the archives. Where the archives are
# missing, are not position-independent, or come from a SuiteSparse whose SuiteSparse_config
# the memory functions do not know, that fails, the configure step says why in one line, and
# the shared libraries are linked, as with VARNOK_PRIVATE_KLU off (the default off Linux):
# KLU then allocates through the C library.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VARNOK_PRIVATE_KLU_DEFAULT ON)
else()
  set(VARNOK_PRIVATE_KLU_DEFAULT OFF)
endif()
option(VARNOK_PRIVATE_KLU "Link KLU from its static archives, with memory functions of its own"
  ${VARNOK_PRIVATE_KLU_DEFAULT})

set(VARNOK_KLU_STAND_IN ${PROJECT_SOURCE_DIR}/powerflow/KLUMemoryFunctions.cpp)

# SuiteSparse's version as its header gives it, for the messages.
file(STRINGS "${KLU_INCLUDE_DIR}/SuiteSparse_config.h" VARNOK_SUITESPARSE_VERSION_LINES
  REGEX "^#define SUITESPARSE_(MAIN|SUB)_VERSION[ \t]+[0-9]+")
string(REGEX REPLACE ".*MAIN_VERSION[ \t]+([0-9]+).*SUB_VERSION[ \t]+([0-9]+).*" "\\1.\\2"
  VARNOK_SUITESPARSE_VERSION "${VARNOK_SUITESPARSE_VERSION_LINES}")
if(NOT VARNOK_SUITESPARSE_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
  set(VARNOK_SUITESPARSE_VERSION "(version not found)")
endif()

# varnok_link_private_klu(<result var> <why var>): TRUE when the private copy links, else the
# reason in <why var>.
function(varnok_link_private_klu result why)
  set(${result} FALSE PARENT_SCOPE)
  set(archives "")
  set(missing "")
  foreach(lib klu amd colamd btf)
    set(name ${CMAKE_STATIC_LIBRARY_PREFIX}${lib}${CMAKE_STATIC_LIBRARY_SUFFIX})
    find_library(VARNOK_${lib}_ARCHIVE NAMES ${name})
    if(VARNOK_${lib}_ARCHIVE)
      list(APPEND archives ${VARNOK_${lib}_ARCHIVE})
    else()
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    set(${why} "static archives missing: ${missing}" PARENT_SCOPE)
    return()
  endif()

  set(probe_dir ${PROJECT_BINARY_DIR}/klu_probe)
  file(REMOVE_RECURSE ${probe_dir})
  string(REPLACE ";" "|" archive_text "${archives}")
  try_compile(links PROJECT varnok_klu_probe
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/klu_probe BINARY_DIR ${probe_dir} NO_CACHE
    CMAKE_FLAGS -DVARNOK_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DKLU_INCLUDE_DIR=${KLU_INCLUDE_DIR}
                "-DVARNOK_KLU_ARCHIVES=${archive_text}"
    OUTPUT_VARIABLE output)
  file(WRITE ${PROJECT_BINARY_DIR}/klu_probe.log "${output}")
  if(links)
    set(${result} TRUE PARENT_SCOPE)
    set(VARNOK_KLU_ARCHIVES "${archives}" PARENT_SCOPE)
  elseif(output MATCHES "not known to this library")
    set(${why} "its SuiteSparse_config is of a version the library does not know" PARENT_SCOPE)
  elseif(output MATCHES "fPIC|fPIE|relocation R_")
    set(${why} "its static archives are not position-independent" PARENT_SCOPE)
  else()
    set(${why} "its static archives do not link into a shared library: see klu_probe.log"
      PARENT_SCOPE)
  endif()
endfunction()

# varnok_find_klu_package(<result var>): TRUE where KLU's CMake package is found, which
# SuiteSparse 7 installs (vcpkg's suitesparse-klu port, Debian 13; SuiteSparse 5 has none). Its
# target SuiteSparse::KLU brings the libraries that KLU calls, static or shared, and under a
# generator of several configurations (Visual Studio) those of each. The package must hold the
# headers found above. A function, so that the package's own variables (KLU_FOUND,
# KLU_INCLUDE_DIR, KLU_LIBRARIES) stay in it.
function(varnok_find_klu_package result)
  set(${result} FALSE PARENT_SCOPE)
  set(found_folder "${KLU_INCLUDE_DIR}")  # the package sets a variable of that name
  find_package(KLU CONFIG QUIET)
  if(NOT KLU_FOUND OR NOT TARGET SuiteSparse::KLU)
    return()
  endif()
  # the first of the target's folders holds klu.h; the others are those of AMD, COLAMD, BTF
  get_target_property(folders SuiteSparse::KLU INTERFACE_INCLUDE_DIRECTORIES)
  list(GET folders 0 folder)
  file(REAL_PATH "${folder}" package_headers)
  file(REAL_PATH "${found_folder}" found_headers)
  if(NOT package_headers STREQUAL found_headers)
    message(FATAL_ERROR "KLU's CMake package (${KLU_DIR}) has its headers in ${folder}, "
      "not in KLU_INCLUDE_DIR (${found_folder}): set KLU_INCLUDE_DIR to the package's")
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

add_library(varnok::klu INTERFACE IMPORTED)
set_target_properties(varnok::klu PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KLU_INCLUDE_DIR}")
set(VARNOK_KLU_SOURCES "")
set(VARNOK_KLU_PRIVATE_LINKS FALSE)
if(VARNOK_PRIVATE_KLU)
  varnok_link_private_klu(VARNOK_KLU_PRIVATE_LINKS VARNOK_KLU_WHY_NOT)
endif()
if(VARNOK_KLU_PRIVATE_LINKS)
  message(STATUS "KLU: the library's own copy, from the static archives of SuiteSparse "
    "${VARNOK_SUITESPARSE_VERSION}")
  set(VARNOK_KLU_SOURCES ${VARNOK_KLU_STAND_IN})
  # The memory functions sit in varnok_core, which the linker reads before the archives that
  # call them: asked for from the start, they are taken from it.
  set_target_properties(varnok::klu PROPERTIES
    INTERFACE_LINK_LIBRARIES "${VARNOK_KLU_ARCHIVES}"
    INTERFACE_LINK_OPTIONS "-Wl,--undefined=SuiteSparse_malloc"
    INTERFACE_COMPILE_DEFINITIONS VARNOK_PRIVATE_KLU)
  set(VARNOK_KLU_LINKED private CACHE INTERNAL "How KLU is linked: private or shared")
else()
  varnok_find_klu_package(VARNOK_KLU_PACKAGE)
  if(VARNOK_KLU_PACKAGE)
    set(linked "SuiteSparse::KLU from the CMake package")
  else()
    set(linked "the shared libraries")
  endif()
  if(VARNOK_PRIVATE_KLU)
    message(STATUS "KLU: no private copy of SuiteSparse ${VARNOK_SUITESPARSE_VERSION} "
      "(${VARNOK_KLU_WHY_NOT}); linking ${linked}, allocating through the C library")
  else()
    message(STATUS "KLU: linking ${linked} of SuiteSparse "
      "${VARNOK_SUITESPARSE_VERSION}, allocating through the C library")
  endif()
  if(VARNOK_KLU_PACKAGE)
    set_target_properties(varnok::klu PROPERTIES INTERFACE_LINK_LIBRARIES SuiteSparse::KLU)
  else()
    foreach(lib klu amd colamd btf suitesparseconfig)
      find_library(VARNOK_${lib}_LIBRARY NAMES ${lib} REQUIRED)
      list(APPEND KLU_LIBRARIES ${VARNOK_${lib}_LIBRARY})
    endforeach()
    set_target_properties(varnok::klu PROPERTIES INTERFACE_LINK_LIBRARIES "${KLU_LIBRARIES}")
  endif()
  set(VARNOK_KLU_LINKED shared CACHE INTERNAL "How KLU is linked: private or shared")
endif()

find_package(fmt REQUIRED)
