# Writes the headers of the extractor images that the page's modules build
# in: the digests of the genuine images that the reading module holds an
# image against (driver/genuine.h, web/module.cpp), the SHA-256 of each
# image this build made with the kind of file it is; and, with MAKER_OUT,
# the images themselves for the maker (web/maker.cpp), by the name of their
# target. Run as `cmake -DIMAGES="KIND=PATH;..." -DOUT=FILE
# [-DMAKER_OUT=FILE] -P genuine.cmake`, KIND a LocateKind's name; an image
# the build did not make is left out.
set(text "// Written by cmake/genuine.cmake: the images of this build.\n"
  "static const GenuineImage genuine_images[] = {\n")
string(JOIN "" text ${text})
set(maker "// Written by cmake/genuine.cmake: the extractor images of this build.\n")
set(table "")
foreach(image ${IMAGES})
  string(REPLACE "=" ";" parts ${image})
  list(GET parts 0 kind)
  list(GET parts 1 path)
  if(NOT EXISTS ${path})
    continue()
  endif()
  file(SHA256 ${path} hex)
  string(REGEX REPLACE "(..)" "0x\\1," bytes ${hex})
  string(APPEND text "    {${kind}, {${bytes}}},\n")
  # The target's name as mksfx --target has it: LOCATE_DOS gives dos.
  string(REGEX REPLACE "^LOCATE_" "" target ${kind})
  string(TOLOWER ${target} target)
  file(READ ${path} hex HEX)
  file(SIZE ${path} size)
  string(REGEX REPLACE "(..)" "0x\\1," bytes ${hex})
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes ${bytes})
  string(APPEND maker "static const unsigned char maker_image_${target}[] = {\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${target}\", maker_image_${target}, ${size}},\n")
endforeach()
# The last one marks the end, so that the table is never empty.
string(APPEND text "    {LOCATE_UNKNOWN, {0}},\n")
string(APPEND text "};\n")
string(APPEND maker "static const MakerImage maker_images[] = {\n${table}    {nullptr, nullptr, 0},\n};\n")

# Rewritten only when it changes, so that a module is rebuilt only then.
function(write_changed file content)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()
write_changed(${OUT} "${text}")
if(MAKER_OUT)
  write_changed(${MAKER_OUT} "${maker}")
endif()
