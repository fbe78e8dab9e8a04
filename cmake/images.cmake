# Writes the header of the extractor images that the page's maker builds
# in (web/maker.cpp): the bytes of each image this build made, by the name
# of its target. Run as `cmake -DIMAGES="TARGET=PATH;..." -DOUT=FILE -P
# images.cmake`; an image the build did not make is left out.
set(text "// Written by cmake/images.cmake: the extractor images of this build.\n")
set(table "")
foreach(image ${IMAGES})
  string(REPLACE "=" ";" parts ${image})
  list(GET parts 0 target)
  list(GET parts 1 path)
  if(NOT EXISTS ${path})
    continue()
  endif()
  file(READ ${path} hex HEX)
  file(SIZE ${path} size)
  string(REGEX REPLACE "(..)" "0x\\1," bytes ${hex})
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes ${bytes})
  string(APPEND text "static const unsigned char maker_image_${target}[] = {\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${target}\", maker_image_${target}, ${size}},\n")
endforeach()
# The last one marks the end, so that the table is never empty.
string(APPEND text "static const MakerImage maker_images[] = {\n${table}    {nullptr, nullptr, 0},\n};\n")
# Rewritten only when it changes, so that the module is rebuilt only then.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
