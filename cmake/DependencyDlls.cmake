# varnok_install_dependency_dlls(<set> <target>... [DIRECTORIES <folder>...]): `cmake --install`
# puts in CMAKE_INSTALL_BINDIR, beside the DLLs of the targets that install(TARGETS ...
# RUNTIME_DEPENDENCY_SET <set>) installed before, the DLLs that they need and Windows lacks, so
# that a host linked against the install starts: with vcpkg's packages those of KLU, AMD, COLAMD,
# BTF and SuiteSparse_config and of {fmt}, and whatever those need in turn.
#
# At install time CMake reads the import tables of those DLLs, and of each DLL it finds for them,
# with dumpbin or objdump (install(RUNTIME_DEPENDENCY_SET)). A DLL is looked for beside the one
# that needs it, in Windows's own folders, and in the folders given here: those of the imported
# shared libraries that the <target>s link (their TARGET_FILE_DIR, per configuration), the
# folders of libraries linked by path with the bin/ folder beside them, and DIRECTORIES. Left
# out: the API sets (api-ms-*, ext-ms-*), the Visual C++ runtime (vcruntime, msvcp, concrt,
# vcomp, the UCRT: the Visual C++ Redistributable's, which a host built with Visual C++ needs
# anyway) and every DLL found in a system32 folder or the Windows folder. A DLL needed and found
# nowhere fails the install, naming it.
#
# Checked when configuring: a tool to read import tables, the toolchain's objdump
# (CMAKE_OBJDUMP: mingw-w64, clang) or dumpbin (beside Visual C++'s compiler or linker, or on
# the PATH), which the install runs by the path found then, in whatever shell it runs.
#
# Used for Windows builds by Visual C++ (cmake/Install.cmake); the mingw-w64 build links its
# libraries statically and has none to install. scripts/check_install_windows.sh runs it in a
# small project cross-built with mingw-w64, with objdump, and runs the installed host under wine.
function(varnok_install_dependency_dlls set_name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DIRECTORIES")

  varnok_import_table_reader(tool command)
  install(CODE "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL ${tool})
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${command}\")")

  set(folders "")
  set(visited "")
  foreach(target IN LISTS arg_UNPARSED_ARGUMENTS)
    varnok_dll_folders(${target} folders visited)
  endforeach()
  list(APPEND folders ${arg_DIRECTORIES})

  # Windows gives a DLL's name in any case; CMake matches the names in lower case, the folders
  # as found. (CMake 3.25 takes the destination only after the other arguments.)
  install(RUNTIME_DEPENDENCY_SET ${set_name}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^(vcruntime|msvcp|concrt|vcomp)[0-9]"
      "^ucrtbased?\\.dll$"
    POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]"
      "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]"
    DIRECTORIES ${folders}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# varnok_import_table_reader(<tool var> <command var>): objdump or dumpbin, and its path; a
# configure error when there is neither.
function(varnok_import_table_reader tool_var command_var)
  if(CMAKE_OBJDUMP)
    set(${tool_var} objdump PARENT_SCOPE)
    set(${command_var} "${CMAKE_OBJDUMP}" PARENT_SCOPE)
    return()
  endif()
  set(hints "")
  foreach(tool_path IN ITEMS "${CMAKE_LINKER}" "${CMAKE_CXX_COMPILER}" "${CMAKE_C_COMPILER}")
    if(tool_path)
      get_filename_component(folder "${tool_path}" DIRECTORY)
      list(APPEND hints "${folder}")
    endif()
  endforeach()
  find_program(VARNOK_DUMPBIN NAMES dumpbin HINTS ${hints}
    DOC "dumpbin, which cmake --install runs to find the DLLs to install beside varnok_api.dll")
  if(NOT VARNOK_DUMPBIN)
    message(FATAL_ERROR "No dumpbin beside the compiler (${hints}) nor on the PATH: cmake "
      "--install needs it to find the DLLs that varnok_api.dll needs. Set VARNOK_DUMPBIN to "
      "its path, or set VARNOK_INSTALL_DEPENDENCY_DLLS=OFF and copy those DLLs by hand (the "
      "README's section on Visual C++ lists them).")
  endif()
  set(${tool_var} dumpbin PARENT_SCOPE)
  set(${command_var} "${VARNOK_DUMPBIN}" PARENT_SCOPE)
endfunction()

# varnok_dll_folders(<target> <folders var> <visited var>): appends to <folders var> the folders
# where the DLLs of what <target> links may be, following the links of the targets it links.
function(varnok_dll_folders target folders_var visited_var)
  set(folders ${${folders_var}})
  set(visited ${${visited_var}} ${target})
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported AND type STREQUAL "SHARED_LIBRARY")
    list(APPEND folders "$<TARGET_FILE_DIR:${target}>")
  endif()
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS links interface_links)
    # what the build itself links ($<BUILD_INTERFACE:varnok_core>), or links only, at any depth
    set(unwrapped "")
    while(NOT unwrapped STREQUAL item)
      set(unwrapped "${item}")
      string(REGEX REPLACE "^\\$<(BUILD_INTERFACE|LINK_ONLY):(.*)>$" "\\2" item "${item}")
    endwhile()
    if(item MATCHES "^\\$<" OR item MATCHES "-NOTFOUND$" OR NOT item)
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      if(NOT item IN_LIST visited)
        varnok_dll_folders(${item} folders visited)
      endif()
    elseif(IS_ABSOLUTE "${item}")
      # a library linked by path: its DLL may be beside it or in the bin/ folder beside its own
      get_filename_component(folder "${item}" DIRECTORY)
      foreach(candidate IN ITEMS "${folder}" "${folder}/../bin")
        if(IS_DIRECTORY "${candidate}")
          get_filename_component(candidate "${candidate}" ABSOLUTE)
          list(APPEND folders "${candidate}")
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${folders_var} ${folders} PARENT_SCOPE)
  set(${visited_var} ${visited} PARENT_SCOPE)
endfunction()
