// The one way into the decoders: an entry record readied by `decode_begin`
// (decode/entry.h) goes to the decoder of its packing type, and what that
// decoder left is judged.
#pragma once

#include "decode/entry.h"

// Decodes the entry (packing type 1, 2, 8, 9 or 10) into `out`, bringing
// the file to where a buffered copy would stand before its verdict (see
// decode/sink.h) and leaving the rest for the caller's `sink_flush`; hands
// the input's place back to the buffered file.
DecodeResult decode_entry(DecodeEntry* e);
// The same with the decoders' reference paths (decode/config.h), which the
// tests hold the accelerators against.
DecodeResult decode_entry_reference(DecodeEntry* e);
