# Every build's list of sources, in one place: the main build (the library
# sfxcore, the Linux image sfx, the builder), the cross images
# (cmake/image: DOS, Windows, the page's module) and the fuzz project
# (fuzz/) all include this file and take their sources from these lists,
# so that a module added to or removed from a folder is named here alone.
# SFX_ROOT is the repository's root.

# The extractor's sources that every target shares, layer by layer; each
# target adds its platform layer and start-up.
set(SFX_BUFIO_SOURCES
  ${SFX_ROOT}/bufio/bufio.cpp)
set(SFX_DECODE_SOURCES
  ${SFX_ROOT}/decode/crc16.cpp
  ${SFX_ROOT}/decode/dispatch.cpp
  ${SFX_ROOT}/decode/entry.cpp
  ${SFX_ROOT}/decode/sink.cpp
  ${SFX_ROOT}/decode/source.cpp
  ${SFX_ROOT}/decode/stored.cpp
  ${SFX_ROOT}/decode/lzw.cpp
  ${SFX_ROOT}/decode/lru_lzw.cpp)
set(SFX_CONSOLE_SOURCES
  ${SFX_ROOT}/console/console.cpp
  ${SFX_ROOT}/console/progress.cpp)
set(SFX_DRIVER_SOURCES
  ${SFX_ROOT}/driver/archive.cpp
  ${SFX_ROOT}/driver/dir_reason.cpp
  ${SFX_ROOT}/driver/extract.cpp
  ${SFX_ROOT}/driver/listing.cpp
  ${SFX_ROOT}/driver/options.cpp
  ${SFX_ROOT}/driver/startup.cpp)
set(SFX_EXTRACTOR_SOURCES ${SFX_BUFIO_SOURCES} ${SFX_DECODE_SOURCES} ${SFX_CONSOLE_SOURCES} ${SFX_DRIVER_SOURCES})
# The extractor's entry point, which every image links and the libraries
# leave out.
set(SFX_EXTRACTOR_MAIN ${SFX_ROOT}/driver/main.cpp)
# The decoders' accelerators (decode/config.h), for the targets whose memory
# is flat.
set(SFX_ACCELERATOR_SOURCES
  ${SFX_ROOT}/decode/history.cpp
  ${SFX_ROOT}/decode/lzw_fast.cpp
  ${SFX_ROOT}/decode/lru_fast.cpp)
# Extractor-style modules that no extractor image holds: what the builder,
# the page's module and the tests (and other tools that look into program
# files) share with the extractor's conventions.
set(SFX_LOCATE_SOURCES
  ${SFX_ROOT}/driver/genuine.cpp
  ${SFX_ROOT}/driver/layout.cpp
  ${SFX_ROOT}/driver/locate.cpp
  ${SFX_ROOT}/driver/match.cpp
  ${SFX_ROOT}/driver/verdict.cpp)

# Each target's platform layer (platform/platform.h) and start-up.
# Linux: the layer, which the library sfxcore holds too; the stub adds its
# entry point and the memory functions, since it links no C library.
set(SFX_LINUX_PLATFORM
  ${SFX_ROOT}/platform/posix.cpp
  ${SFX_ROOT}/platform/posix_key.cpp
  ${SFX_ROOT}/platform/local_time.cpp)
set(SFX_LINUX_START
  ${SFX_ROOT}/platform/posix_start.S
  ${SFX_ROOT}/platform/memory.cpp)
# DOS: its start-up too; laid out by the linker script platform/dos.ld.
set(SFX_DOS_PLATFORM
  ${SFX_ROOT}/platform/dos.cpp
  ${SFX_ROOT}/platform/memory.cpp
  ${SFX_ROOT}/platform/dos_start.S)
# Windows: `main` is the entry point.
set(SFX_WINDOWS_PLATFORM
  ${SFX_ROOT}/platform/win32.cpp
  ${SFX_ROOT}/platform/memory.cpp)
# The page's module: the WebAssembly layer and the module's interface
# (web/module.h).
set(SFX_WASM_PLATFORM
  ${SFX_ROOT}/platform/wasm.cpp)
set(SFX_WEB_SOURCES
  ${SFX_ROOT}/web/module.cpp)
# The calls of web/module.h, which the module exports for the page's glue
# (web/sfxweb.js); the link fails on a name that the module does not define.
set(SFX_WEB_EXPORTS
  web_codes
  web_open
  web_kind
  web_kind_text
  web_archive_offset
  web_locate_text
  web_locate_plain
  web_image_note
  web_next
  web_ended_early
  web_end_text
  web_summary_text
  web_entry_name
  web_entry_name_is_safe
  web_entry_safe_name
  web_entry_type
  web_entry_packed
  web_entry_unpacked
  web_entry_date
  web_entry_time
  web_entry_crc
  web_entry_offset
  web_entry_cut_short
  web_entry_rle
  web_entry_refusal
  web_test
  web_verdict_text
  web_verdict_saves
  web_extract)

# The page's maker (web/maker.h): a module of its own, over the encoders and
# SFX_BUILDER_RULE_SOURCES, and the calls it exports for the page's worker
# (web/make-worker.js).
set(SFX_MAKER_SOURCES
  ${SFX_ROOT}/web/maker.cpp)
set(SFX_MAKER_EXPORTS
  maker_begin
  maker_add
  maker_check
  maker_problems
  maker_warnings
  maker_mapped
  maker_count
  maker_file_index
  maker_image
  maker_image_size
  maker_buffer
  maker_file_begin
  maker_candidate_begin
  maker_feed
  maker_candidate_end
  maker_file_choose
  maker_store_feed
  maker_store_end
  maker_header
  maker_header_size
  maker_written
  maker_over_limit
  maker_end)

# The builder: its encoders and its modules (over the extractor's library
# and SFX_LOCATE_SOURCES), and the program mksfx.
set(SFX_ENCODE_SOURCES
  ${SFX_ROOT}/encode/rle_encode.cpp
  ${SFX_ROOT}/encode/lzw_encode.cpp
  ${SFX_ROOT}/encode/pack.cpp
  ${SFX_ROOT}/encode/lru_encode.cpp
  ${SFX_ROOT}/encode/code_table.cpp)
# The builder's modules without file I/O, which the page's maker links too.
set(SFX_BUILDER_RULE_SOURCES
  ${SFX_ROOT}/builder/arc_writer.cpp
  ${SFX_ROOT}/builder/candidates.cpp
  ${SFX_ROOT}/builder/input_rules.cpp
  ${SFX_ROOT}/builder/names.cpp
  ${SFX_ROOT}/builder/stub_block.cpp)
set(SFX_BUILDER_SOURCES
  ${SFX_BUILDER_RULE_SOURCES}
  ${SFX_ROOT}/builder/combined.cpp
  ${SFX_ROOT}/builder/existing.cpp
  ${SFX_ROOT}/builder/fileio.cpp
  ${SFX_ROOT}/builder/inputs.cpp
  ${SFX_ROOT}/builder/inspect.cpp
  ${SFX_ROOT}/builder/meter.cpp
  ${SFX_ROOT}/builder/operands.cpp
  ${SFX_ROOT}/builder/packer.cpp
  ${SFX_ROOT}/builder/say.cpp
  ${SFX_ROOT}/builder/stub.cpp
  ${SFX_ROOT}/builder/unpack.cpp)
set(SFX_BUILDER_MAIN ${SFX_ROOT}/builder/mksfx.cpp)
