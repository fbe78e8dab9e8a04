# Fails when a module includes one from a folder that its own may not use:
# one on a layer above it, or beside it on the same layer. The extractor's
# layers, lowest first: platform; bufio and console; decode; driver. Above
# the extractor, beside each other: encode (on decode's format models) and
# the page's module in web/; above encode, the builder. One module of a
# folder may have a row of its own (uses_FOLDER_MODULE): the page's maker
# (web/maker.*) makes program files with the builder's rules and encoders,
# and so sits above builder, which includes nothing of web/. The tests and the
# fuzz targets may use every layer, and nothing includes them. An include of
# a folder of the repository that the table leaves out fails too, so that a
# new folder is given its place here. Run as `cmake -P` from the
# repository's root (SFX_ROOT).
cmake_minimum_required(VERSION 3.16)
set(uses_platform "")
set(uses_bufio platform)
set(uses_console platform)
set(uses_decode platform bufio console)
set(uses_driver platform bufio console decode)
set(extractor platform bufio console decode driver)
set(uses_encode ${extractor})
set(uses_web ${extractor})
set(uses_web_maker ${extractor} encode builder)
set(uses_builder ${extractor} encode)
set(system ${extractor} encode web builder)
set(uses_tests ${system})
set(uses_fuzz ${system})
set(folders ${system} tests fuzz)

set(bad "")
foreach(folder ${folders})
  file(GLOB_RECURSE files ${SFX_ROOT}/${folder}/*.h ${SFX_ROOT}/${folder}/*.cpp ${SFX_ROOT}/${folder}/*.S)
  foreach(file ${files})
    get_filename_component(module ${file} NAME_WE)
    set(uses ${uses_${folder}})
    if(DEFINED uses_${folder}_${module})
      set(uses ${uses_${folder}_${module}})
    endif()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" used "${line}")
      if(used STREQUAL folder OR used IN_LIST uses)
        continue()
      endif()
      # Folders that are none of the repository's: the system's headers.
      if(NOT used IN_LIST folders AND NOT IS_DIRECTORY ${SFX_ROOT}/${used})
        continue()
      endif()
      file(RELATIVE_PATH name ${SFX_ROOT} ${file})
      list(APPEND bad "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "includes from a layer above or beside, or from a folder with no layer:\n  ${text}")
endif()
