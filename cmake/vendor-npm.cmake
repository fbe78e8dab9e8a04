# Vendors one file of a package from the npm registry into the page, at
# build time, never at page time: `npm pack` fetches the pinned version's
# tarball once into WORK, its SHA-512 must be the one pinned, and FILE of
# it (a path inside the tarball) is copied to OUT, its licence to LICENSE.
# Without npm, or without the registry, the page goes without the file and
# the build says so; a tarball of other contents stops the build. Run as
# `cmake -P` with NPM, PACKAGE, SHA512, WORK, FILE, OUT and LICENSE set.
string(REGEX REPLACE "@([^@]*)$" "-\\1.tgz" tarball "${PACKAGE}")
set(tarball ${WORK}/${tarball})
if(NOT EXISTS ${tarball})
  file(MAKE_DIRECTORY ${WORK})
  if(NOT NPM)
    message(WARNING "npm not found: the page goes without ${PACKAGE}")
    return()
  endif()
  execute_process(COMMAND ${NPM} pack ${PACKAGE} --ignore-scripts --silent --pack-destination ${WORK}
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  if(failed OR NOT EXISTS ${tarball})
    message(WARNING "npm pack ${PACKAGE} failed, the page goes without it: ${why}")
    return()
  endif()
endif()
file(SHA512 ${tarball} got)
if(NOT got STREQUAL SHA512)
  file(REMOVE ${tarball})
  message(FATAL_ERROR "${PACKAGE}: the tarball's SHA-512 is ${got}, not the pinned ${SHA512}")
endif()
set(unpacked ${WORK}/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${tarball} WORKING_DIRECTORY ${unpacked}
  RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${unpacked}/${FILE})
  message(FATAL_ERROR "${PACKAGE}: ${FILE} not in its tarball")
endif()
configure_file(${unpacked}/${FILE} ${OUT} COPYONLY)
foreach(name LICENSE LICENSE.txt LICENSE.md)
  if(EXISTS ${unpacked}/package/${name})
    configure_file(${unpacked}/package/${name} ${LICENSE} COPYONLY)
    return()
  endif()
endforeach()
message(FATAL_ERROR "${PACKAGE}: no licence in its tarball")
