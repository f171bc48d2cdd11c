# The export files of a shared library with named exports, made from its one
# export table by generate_exports.py: the header of the declarations, the
# linker's version script (only the table's symbols leave the library), the
# list of symbols the tests expect and, with LATER, the bodies of the exports
# whose modules have not landed.
#
#   qvt_export_files(<name> TABLE <table> LIBRARY <file name>
#                    NAMESPACE <namespace> TYPES <types header>
#                    HEADER <header as included> [PLAIN <symbol>...] [LATER])
#
# Defines the target <name>ExportsHeader (an interface library that puts the
# header on the include path) and sets, in the caller's scope,
# <name>_VERSION_SCRIPT, <name>_EXPECTED_SYMBOLS and, with LATER,
# <name>_LATER_EXPORTS.
function(qvt_export_files name)
  cmake_parse_arguments(E "LATER" "TABLE;LIBRARY;NAMESPACE;TYPES;HEADER" "PLAIN" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${generated}/${E_HEADER})
  set(version_script ${generated}/${name}.version)
  set(expected ${generated}/${name}.symbols)
  set(outputs ${header} ${version_script} ${expected})
  set(later_arguments "")
  if(E_LATER)
    set(later ${generated}/${name}LaterExports.cpp)
    list(APPEND outputs ${later})
    set(later_arguments --later ${later})
    set(${name}_LATER_EXPORTS ${later} PARENT_SCOPE)
  endif()
  get_filename_component(header_dir ${header} DIRECTORY)
  set(script ${CMAKE_SOURCE_DIR}/cmake/generate_exports.py)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${header_dir}
    COMMAND Python3::Interpreter ${script} ${E_TABLE}
            --library ${E_LIBRARY} --namespace ${E_NAMESPACE} --types ${E_TYPES}
            --header ${header} --header-include ${E_HEADER}
            --version-script ${version_script} --expected ${expected} ${later_arguments}
            --plain ${E_PLAIN}
    DEPENDS ${script} ${E_TABLE}
    COMMENT "Making the export files of ${E_LIBRARY} from its table"
    VERBATIM)
  add_custom_target(${name}ExportFiles DEPENDS ${outputs})
  add_library(${name}ExportsHeader INTERFACE)
  target_include_directories(${name}ExportsHeader INTERFACE ${generated})
  add_dependencies(${name}ExportsHeader ${name}ExportFiles)
  set(${name}_VERSION_SCRIPT ${version_script} PARENT_SCOPE)
  set(${name}_EXPECTED_SYMBOLS ${expected} PARENT_SCOPE)
endfunction()
