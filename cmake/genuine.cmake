# Writes the header of the genuine extractor images' digests that the
# page's module holds them against (driver/genuine.h, web/module.cpp): the
# SHA-256 of each image this build made, with the kind of file it is. Run
# as `cmake -DIMAGES="KIND=PATH;..." -DOUT=FILE -P genuine.cmake`, KIND a
# LocateKind's name; an image the build did not make is left out.
set(text "// Written by cmake/genuine.cmake: the images of this build.\n"
  "static const GenuineImage genuine_images[] = {\n")
string(JOIN "" text ${text})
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
endforeach()
# The last one marks the end, so that the table is never empty.
string(APPEND text "    {LOCATE_UNKNOWN, {0}},\n")
string(APPEND text "};\n")
# Rewritten only when it changes, so that the module is rebuilt only then.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
