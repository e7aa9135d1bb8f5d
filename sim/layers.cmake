# The include rule of sim/'s folders: each layer includes only its own folder and those below it
# (sim/README.md draws them). Checked when the build is configured (sim/CMakeLists.txt) and by the
# test SimLayers.IncludeOnlyDownwards, which sees an include added since:
#   cmake -DSIM_DIR=<folder> -P sim/layers.cmake
# A folder with no rule here, or a file directly in SIM_DIR, fails too: a new layer states its
# place before it holds code.
cmake_policy(SET CMP0057 NEW) # IN_LIST, also when run as a script
set(layer_core core)
set(layer_mcu core mcu)
set(layer_parts core parts)
set(layer_machine core mcu parts machine)
set(layer_pc core mcu machine pc)
set(layer_arm core mcu machine arm)
set(layer_board core mcu parts machine pc arm board)
set(layer_observe core mcu parts machine arm observe)

file(GLOB_RECURSE layer_files RELATIVE ${SIM_DIR} ${SIM_DIR}/*.h ${SIM_DIR}/*.cpp)
set(layer_faults "")
foreach(file ${layer_files})
  if(NOT file MATCHES "/")
    string(APPEND layer_faults "\n  sim/${file}: a file outside the layers' folders")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" layer ${file})
  if(NOT DEFINED layer_${layer})
    string(APPEND layer_faults "\n  sim/${file}: the folder ${layer} has no place among the layers")
    continue()
  endif()
  file(STRINGS ${SIM_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"sim/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"sim/([^/\"]*)/.*$" "\\1" target "${line}")
    if(NOT target IN_LIST layer_${layer})
      list(JOIN layer_${layer} ", " may)
      string(STRIP "${line}" line)
      string(APPEND layer_faults "\n  sim/${file}: ${line} (${layer} includes only ${may})")
    endif()
  endforeach()
endforeach()
if(NOT layer_faults STREQUAL "")
  message(FATAL_ERROR "sim: includes against the layers:${layer_faults}")
endif()
