#pragma once
// Converting a text table in pieces, on two threads where there are two processors.
#include <cstdint>
#include <functional>
#include <string>

#include "collectors/pb/pb_text_reader.h"

namespace tavrin {

// Converts the records of a text table, past its header, in file order, in pieces of about
// `piece` bytes, so that memory does not grow with the file. `record(values, slot, lines)`
// appends a record's output lines to `lines`, with the state of `slot` (0 or 1: each slot's
// state is used by one thread at a time; `values` is the slot's own). `deliver(lines)` takes
// the lines in file order, on the calling thread.
// With two processors every second piece is converted by a helper thread from its first
// line's start; its lines count only when the calling thread's piece ended right there (in
// comma-separated text a quoted field can hold line breaks), and a piece that fails there is
// converted again in turn: errors and their line numbers are those of reading in order. The
// two pieces of a pair (2 x `piece` bytes together) are sized in the ratio of the threads'
// speeds on the pair before.
using PBRecordConvert = std::function<void(PBFieldViews& values, int slot, std::string& lines)>;
void convert_pb_text(PBTextReader& reader, const PBRecordConvert& record,
                     const std::function<void(std::string&)>& deliver, uint64_t piece = uint64_t(1) << 19);

}  // namespace tavrin
