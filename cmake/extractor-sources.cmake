# The extractor's sources that every target shares; each target adds its
# platform layer and start-up. SFX_ROOT is the repository's root.
set(SFX_EXTRACTOR_SOURCES
  ${SFX_ROOT}/bufio/bufio.cpp
  ${SFX_ROOT}/decode/crc16.cpp
  ${SFX_ROOT}/decode/entry.cpp
  ${SFX_ROOT}/decode/sink.cpp
  ${SFX_ROOT}/decode/source.cpp
  ${SFX_ROOT}/decode/stored.cpp
  ${SFX_ROOT}/decode/lzw.cpp
  ${SFX_ROOT}/decode/lru_lzw.cpp
  ${SFX_ROOT}/console/console.cpp
  ${SFX_ROOT}/console/progress.cpp
  ${SFX_ROOT}/driver/archive.cpp
  ${SFX_ROOT}/driver/dir_reason.cpp
  ${SFX_ROOT}/driver/extract.cpp
  ${SFX_ROOT}/driver/listing.cpp
  ${SFX_ROOT}/driver/options.cpp
  ${SFX_ROOT}/driver/startup.cpp)
# The decoders' accelerators (decode/config.h), for the targets whose memory
# is flat.
set(SFX_ACCELERATOR_SOURCES
  ${SFX_ROOT}/decode/history.cpp
  ${SFX_ROOT}/decode/lzw_fast.cpp
  ${SFX_ROOT}/decode/lru_fast.cpp)
# Extractor-style modules that no image holds: what the builder and the
# tests (and other tools that look into program files) share with the
# extractor's conventions.
set(SFX_LOCATE_SOURCES
  ${SFX_ROOT}/driver/genuine.cpp
  ${SFX_ROOT}/driver/locate.cpp
  ${SFX_ROOT}/driver/match.cpp
  ${SFX_ROOT}/driver/verdict.cpp)
