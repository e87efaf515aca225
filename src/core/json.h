// Strict JSON reading and writing for every file, reply and argument of the back end.
//
// Reading goes through a Decoder, either over text (with line and column in errors) or
// over an already parsed Value (no positions, as for command arguments). Types are read
// and written by Codec<T>; plain records are declared once with Record<T> (their fields,
// keys, required flags and omission rules) and the generic record codec reads and writes
// them. The messages follow one fixed grammar ("invalid type: {found}, expected {exp}",
// "missing field `x`", "duplicate field `x`", "unknown variant `x`, expected ...").
//
// The parts: json_value.h (values, error texts), json_writer.h (text out), json_lexer.h
// and json_decoder.h (text and values in), json_codec.h (codecs of the built-in types),
// json_record.h (records) and json_enum.h (enumerations by name). Callers include this
// header.
#pragma once

#include "core/json_codec.h"
#include "core/json_decoder.h"
#include "core/json_enum.h"
#include "core/json_record.h"
#include "core/json_value.h"
#include "core/json_writer.h"
