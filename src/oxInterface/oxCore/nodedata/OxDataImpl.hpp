/*
 * Implements how a typed node's list of chunks grows, is recycled, is handed to other nodes, and
 * is cut into time frames or resampled onto a grid. New records go into the chunk at the back of
 * chunks_, while transfers and recycling take from the front. lastValue_ keeps the newest appended
 * record even after its chunk is emptied. The loss check depends on state held in the node and in
 * the chunk's timing, so timing has to be carried along whenever another chunk becomes the last.
 */
#pragma once
// The larger operations of oxData<T>; included by OxData.hpp only.

namespace orvex {

// Names the node, then picks one of three roads: untimed values are stored without touching
// lastTimestamp, equisampled streams go through the loss check, and the rest is stored as
// received.
template <class T>
void oxData<T>::appendData(const OXEvent& event) {
  const std::string path = eventPathString(event);
  checkAppendOrigin(*this, path);
  setName(path);
  // Checked before anything is read: a count beyond the value area would
  // read past it.
  const std::size_t count = checkedEventCount(event, Traits::elementSize(event.valueType));
  if (Traits::isUntimed(event.valueType)) {
    // The node has its name by now, but an empty event must stop here: back() on a chunk without
    // records is undefined.
    if (count == 0) return;
    Chunk& chunk = lastChunk();
    for (std::size_t i = 0; i < count; ++i) chunk.pushBack(Traits::fromUntimedEvent(event, i));
    lastValue_ = chunk.data.back();
    return;
  }
  if (Traits::alwaysEquisampled || equisampled()) {
    appendDataEquisampled(event);
    return;
  }
  if (count == 0) return;
  Chunk& chunk = lastChunk();
  appendReceived(chunk, event, count, {});
  chunk.timing.lastTimestamp = Traits::timestamp(chunk.data.back());
  lastValue_ = chunk.data.back();
}

// Copies ready-made records into the last chunk without a loss check; the caller's vector keeps
// its contents.
template <class T>
void oxData<T>::appendSamples(std::vector<T>& samples) {
  if (samples.empty()) {
    OX_LOG(logging::Severity::error) << "Received empty data for path " << name();
    return;
  }
  Chunk& chunk = lastChunk();
  chunk.timing.lastTimestamp = Traits::timestamp(samples.back());
  chunk.data.insert(chunk.data.end(), samples.begin(), samples.end());
  lastValue_ = chunk.data.back();
}

// Appends the event's records and merges the fill timestamps in between as hole samples. Fills
// must be in ascending order: records 100 and 130 with fills 110 and 120 are stored as 100, 110,
// 120, 130. A fill not earlier than the last record is not stored.
template <class T>
void oxData<T>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                               const std::vector<uint64_t>& fills) {
  auto& data = chunk.data;
  const std::size_t needed = data.size() + count + fills.size();
  // Growth at least doubles, since reserving the exact need would reallocate on nearly every
  // event. With capacity 100, 95 records held and 10 arriving, the need is 105 and 200 are
  // reserved.
  if (data.capacity() < needed) data.reserve(std::max(needed, 2 * data.capacity()));
  if (fills.empty()) {
    // One pass: each record is made in place from its element.
    data.insert(data.end(), oxdata_detail::EventRecords<T>(event, 0),
                oxdata_detail::EventRecords<T>(event, count));
    return;
  }
  auto fill = fills.begin();
  for (std::size_t i = 0; i < count; ++i) {
    T record = Traits::fromEvent(event, i);
    const uint64_t ts = Traits::timestamp(record);
    for (; fill != fills.end() && *fill < ts; ++fill) data.push_back(Traits::holeSample(*fill));
    data.push_back(std::move(record));
  }
}

// Stores the records of a fixed-rate stream and, if the chunk's settings ask for it, has the
// detector look for lost samples first. The settings are those of the last chunk, so they must be
// carried to each new one.
template <class T>
void oxData<T>::appendDataEquisampled(const OXEvent& event) {
  const std::size_t count = checkedEventCount(event, Traits::elementSize(event.valueType));
  if (count == 0) return;
  Chunk& chunk = lastChunk();
  ContinuousTime& timing = chunk.timing;
  // The first event of a new chunk continues the previous chunk's stream. Without this the
  // detector would be handed the zero minDelta of a fresh chunk instead of the step already
  // learned.
  if (chunks_.size() > 1 && chunk.data.empty()) {
    const ContinuousTime& previous = chunks_[chunks_.size() - 2]->timing;
    timing.lastTimestamp = previous.lastTimestamp;
    timing.minDelta = previous.minDelta;
    timing.pendingDeviation = previous.pendingDeviation;
  }
  if (!timing.detectSampleLoss && !timing.fillHoles) {
    appendReceived(chunk, event, count, {});
    timing.lastTimestamp = Traits::timestamp(chunk.data.back());
    lastValue_ = chunk.data.back();
    return;
  }
  // Every received sample is kept: a gap the detector cannot fill (the grid
  // shifted) is only marked, and the stream goes on from its newest sample.
  const std::vector<uint64_t> fills = SampleLossDetector::check(
      sampleLossState_, TimestampView(event.data, Traits::elementSize(event.valueType), count), timing);
  appendReceived(chunk, event, count, fills);
  if (!chunk.data.empty()) {
    timing.lastTimestamp = Traits::timestamp(chunk.data.back());
    lastValue_ = chunk.data.back();
  }
  // Raised only after the records are stored, so the exception reports the loss without dropping
  // the event.
  if (timing.throwOnSampleLoss && timing.dataLoss)
    throwSampleLoss(eventPathString(event), BOOST_CURRENT_LOCATION);
}

// Turns the chunk list by one: the oldest chunk is emptied and becomes the last, so the number of
// chunks stays the same and its storage can be used again.
template <class T>
void oxData<T>::shiftBuffer() {
  // Checked first: a node with a single chunk keeps it.
  if (chunks_.size() < 2) throwLastDataChunkNotFound(BOOST_CURRENT_LOCATION);
  ChunkPtr oldest = std::move(chunks_.front());
  chunks_.erase(chunks_.begin());
  oldest->recycle();
  const Chunk& last = *chunks_.back();
  // The newest chunk's size serves as the forecast. If it holds 100 records, a recycled capacity
  // of 500 is cut to 100, while one of 200 is kept.
  reserveSamples(*oldest, last.data.size());
  // A chunk that never held records (the ring's first round) takes at once
  // the capacity the newest one grew to, where the cut-back rule allows that
  // much: a stream grows its storage step by step in the first chunk only.
  if (oldest->data.capacity() == 0 && last.data.capacity() <= 2 * last.data.size())
    oldest->data.reserve(last.data.capacity());
  // Must follow recycle(), which zeroes the timing.
  copyChunkTiming(last.timing, oldest->timing);
  chunks_.push_back(std::move(oldest));
}

// Empties the last chunk in place while its loss settings and newest timestamp survive.
template <class T>
void oxData<T>::clearLastBuffer() {
  Chunk& chunk = lastChunk();
  ContinuousTime kept;
  copyChunkTiming(chunk.timing, kept);
  const std::size_t held = chunk.data.size();
  // Saved before the records go, so the node can still report its newest value.
  if (held != 0) lastValue_ = chunk.data.back();
  chunk.recycle();
  // Allows for twice the records just held: after 50 records a capacity up to 200 stays. With 10
  // or fewer the forecast is below 21 and the capacity is left alone.
  reserveSamples(chunk, 2 * held);
  copyChunkTiming(kept, chunk.timing);
}

// Cuts the front chunk into segments, each a node of its own appended to the output; this node
// keeps its data. An opening mark sets the start of a segment and a closing mark emits it. With
// records at 10, 20, 30 and 40, opening at 20 and closing at 40 yields 20 and 30.
template <class T>
void oxData<T>::split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
                      const std::string& nodeName) {
  if (chunks_.empty() || marks.empty()) OX_THROW(OXAPIException("No chunk available to split."));
  const Chunk& source = *chunks_.front();
  // Copies a range into a new node with the source's timing and a fresh header. An empty range
  // still yields a node, holding one empty chunk.
  const auto emit = [&](auto from, auto to) {
    auto node = std::make_shared<oxData>(timestamped());
    node->setTimebase(timebase());
    node->lastValue_ = lastValue_;
    auto chunk = std::make_shared<Chunk>();
    chunk->timing = source.timing;
    chunk->data.assign(from, to);
    node->chunks_.push_back(std::move(chunk));
    out.push_back(std::move(node));
  };
  const auto& data = source.data;
  // Without timestamps there is no place to cut, so the chunk goes out whole or not at all, as the
  // last mark decides.
  if (!timestamped()) {
    if (!marks.back().skipUntimed) emit(data.begin(), data.end());
    return;
  }
  auto cursor = data.begin();
  auto segmentStart = data.begin();
  for (const SplitMark& mark : marks) {
    // Searching on from the cursor keeps it from moving back, even for a mark earlier than the one
    // before it.
    cursor = oxdata_detail::firstNotBefore(cursor, data.end(), findNamedTimestamp(mark.timestamps, nodeName));
    if (mark.opensSegment) {
      segmentStart = cursor;
    } else {
      emit(segmentStart, std::max(segmentStart, cursor));
    }
  }
  // A segment still open after the last mark runs to the end of the chunk.
  if (marks.back().opensSegment) emit(segmentStart, data.end());
}

// Appends deep copies of the chunks, each with its own header, to a node of the same type. The
// count is checked before the destination is touched.
template <class T>
void oxData<T>::copyChunksTo(const OxNodePtr& destination, std::size_t expectedChunkCount,
                             bool selectedOnly) {
  if (chunks_.size() != expectedChunkCount) {
    OX_THROW(OXAPIException("Not enough or too many chunks available to copy."));
  }
  oxData& target = sameType(destination.get(), BOOST_CURRENT_LOCATION);
  target.setModuleNodeFlag(moduleNode());
  target.setEquisampled(equisampled());
  // By position: a node copied onto itself grows while it is read.
  for (std::size_t i = 0; i < expectedChunkCount; ++i) {
    // Holds the pointer by value: if the node is copied onto itself, push_back may reallocate
    // chunks_ and would leave a reference dangling.
    const ChunkPtr chunk = chunks_[i];
    if (selectedOnly && (chunk->header->status & ChunkHeader::selectedStatus) == 0) continue;
    target.chunks_.push_back(std::make_shared<Chunk>(*chunk));
  }
}

// Moves chunks from the front of this node to the back of the destination without copying records.
template <class T>
void oxData<T>::transfer(const OxNodePtr& destination, std::size_t count) {
  oxData& target = sameType(destination.get(), BOOST_CURRENT_LOCATION);
  const std::size_t moved = std::min(count, chunks_.size());
  const auto end = chunks_.begin() + static_cast<std::ptrdiff_t>(moved);
  // The chunks leave the front in one step: taking them one at a time would
  // shift the rest each time, which a save of a long history pays per chunk.
  if (&target == this) {
    // Within one node, moving to the back is a rotation: A, B, C with count 2 becomes C, A, B.
    std::rotate(chunks_.begin(), end, chunks_.end());
  } else {
    target.chunks_.insert(target.chunks_.end(), std::make_move_iterator(chunks_.begin()),
                          std::make_move_iterator(end));
    chunks_.erase(chunks_.begin(), end);
  }
  target.lastValue_ = lastValue_;
  // Raised after the move, so the chunks that were there already belong to the destination.
  if (moved < count) OX_THROW(OXAPIException("Not enough chunks available to transfer."));
}

// Hands over emptied chunks for their storage instead of their records.
template <class T>
void oxData<T>::recycleInto(const OxNodePtr& destination, std::size_t count, bool failWhenShort) {
  oxData& target = sameType(destination.get(), BOOST_CURRENT_LOCATION);
  std::size_t moved = 0;
  for (; moved < count && !chunks_.empty(); ++moved) {
    ChunkPtr chunk = std::move(chunks_.front());
    chunks_.erase(chunks_.begin());
    chunk->recycle();
    // The settings come from the destination's last chunk; if it has none, the timing stays
    // zeroed.
    if (!target.chunks_.empty()) copyChunkTiming(target.chunks_.back()->timing, chunk->timing);
    target.chunks_.push_back(std::move(chunk));
  }
  // With count 5 and 3 chunks at hand, the 3 have moved already; then either the exception is
  // raised or the destination is asked to grow by 2.
  if (moved == count) return;
  if (failWhenShort) OX_THROW(OXAPIException("Not enough chunks available to transfer."));
  target.growBy(count - moved);
}

// Gives the first chunk's records, timing and header to the destination's last chunk. It does
// nothing, without an error, if the types differ or either node has no chunk.
template <class T>
void oxData<T>::moveFirstChunkData(const OxNodePtr& destination) {
  auto* target = dynamic_cast<oxData*>(destination.get());
  if (target == nullptr || chunks_.empty() || target->chunks_.empty()) return;
  Chunk& from = *chunks_.front();
  Chunk& to = *target->chunks_.back();
  to.data.swap(from.data);
  to.timing = from.timing;
  // Keeps the old header alive past the next assignment, because a colour or name set on the
  // destination wins over the incoming one. The header is shared, so other holders of it see these
  // changes too.
  const std::shared_ptr<ChunkHeader> previous = to.header;
  to.header = from.header;
  if (previous && (previous->status & ChunkHeader::colorStatus) != 0) {
    to.header->color = previous->color;
    to.header->status |= ChunkHeader::colorStatus;
  }
  if (previous && (previous->status & ChunkHeader::nameStatus) != 0) {
    to.header->name = previous->name;
    to.header->status |= ChunkHeader::nameStatus;
  }
  // The destination's former records, swapped into this chunk, leave with it unless another holder
  // keeps the chunk.
  chunks_.erase(chunks_.begin());
}

// Appends the records from begin up to but not including end; the chunk must be in time order.
// With records 10, 20, 30, 40 and the range 15 to 30 it takes 20, or 10, 20, 30 with neighbours.
template <class T>
void oxData<T>::appendRange(Chunk& target, const Chunk& source, uint64_t begin, uint64_t end,
                            bool withNeighbours) {
  const auto& data = source.data;
  auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), begin);
  auto hi = lo == data.end() ? lo : oxdata_detail::firstNotBefore(lo, data.end(), end);
  if (withNeighbours) {
    // If no record lies at or after begin, lo is the end and no neighbour is added.
    if (lo != data.begin() && lo != data.end()) --lo;
    if (hi != data.begin() && hi != data.end()) ++hi;
  }
  const std::size_t needed = target.data.size() + static_cast<std::size_t>(hi - lo);
  if (target.data.capacity() < needed) target.data.reserve(needed);
  target.data.insert(target.data.end(), lo, hi);
}

// Compares only the borders between non-empty chunks and relies on order within each. Equal times
// at a border pass. The frame operations need this before they search the chunks as one run.
template <class T>
bool oxData<T>::chunksInTimeOrder() const {
  const T* newest = nullptr;
  for (const ChunkPtr& chunk : chunks_) {
    if (chunk->data.empty()) continue;
    if (newest != nullptr &&
        oxdata_detail::before(Traits::timestamp(chunk->data.front()), Traits::timestamp(*newest)))
      return false;
    newest = &chunk->data.back();
  }
  return true;
}

// Searches the chunks from a place onward as if they were one sequence. The result is a real
// record or, if nothing is found, the end place with chunk equal to chunks_.size().
template <class T>
template <class Find>
typename oxData<T>::RunPlace oxData<T>::runFind(RunPlace from, Find find) const {
  for (std::size_t c = from.chunk; c < chunks_.size(); ++c) {
    const auto& data = chunks_[c]->data;
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(c == from.chunk ? from.index : 0);
    const auto it = find(first, data.end());
    if (it != data.end()) return RunPlace{c, static_cast<std::size_t>(it - data.begin())};
  }
  return RunPlace{chunks_.size(), 0};
}

// Steps back one record, over empty chunks if need be; the end place is accepted too. From chunk
// 2, index 0, with chunk 1 empty and 5 records in chunk 0, it gives chunk 0, index 4.
template <class T>
std::optional<typename oxData<T>::RunPlace> oxData<T>::runPrevious(RunPlace place) const {
  if (place.chunk < chunks_.size() && place.index > 0) return RunPlace{place.chunk, place.index - 1};
  for (std::size_t c = std::min(place.chunk, chunks_.size()); c-- > 0;) {
    if (!chunks_[c]->data.empty()) return RunPlace{c, chunks_[c]->data.size() - 1};
  }
  return std::nullopt;
}

// Returns an exclusive end that takes in the first record at or after the frame's end, unless that
// record is the first of the run. The index may equal the chunk's size, which forEachInRun
// accepts.
template <class T>
typename oxData<T>::RunPlace oxData<T>::runFrameEnd(RunPlace lo, uint64_t end) const {
  RunPlace hi = runFind(lo, [end](auto f, auto l) { return oxdata_detail::firstNotBefore(f, l, end); });
  if (hi.chunk < chunks_.size() && runPrevious(hi)) ++hi.index;
  return hi;
}

// Calls visit with one iterator range per chunk that has records between lo and hi, hi excluded.
template <class T>
template <class Visit>
void oxData<T>::forEachInRun(RunPlace lo, RunPlace hi, Visit visit) const {
  for (std::size_t c = lo.chunk; c < chunks_.size() && c <= hi.chunk; ++c) {
    const auto& data = chunks_[c]->data;
    const std::size_t from = c == lo.chunk ? lo.index : 0;
    const std::size_t to = c == hi.chunk ? hi.index : data.size();
    if (from < to)
      visit(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
  }
}

// Adds one chunk holding the source's records of the frame, even if there are none, and returns
// true to say that a chunk was started. With chunks 10, 20 and 30, 40, the frame 25 to 35 with
// neighbours takes 20, 30 and 40.
template <class T>
bool oxData<T>::makeDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                              bool withNeighbours) {
  const oxData& from = sameType(source, BOOST_CURRENT_LOCATION);
  auto chunk = std::make_shared<Chunk>();
  chunk->timing.trigger = trigger;
  if (withNeighbours && from.chunksInTimeOrder()) {
    // A poll's chunk may end just before a frame's first record or just
    // after its last: the neighbour beyond the boundary belongs to the frame
    // all the same, so the chunks are searched as the one run they are.
    const RunPlace first = from.runFind(
        RunPlace{}, [begin](auto f, auto l) { return oxdata_detail::firstNotBefore(f, l, begin); });
    // A frame with no record from its begin on takes nothing; one whose
    // first record is the run's first has no neighbour before it.
    RunPlace lo = first;
    RunPlace hi = first;
    if (first.chunk < from.chunks_.size()) {
      hi = from.runFrameEnd(first, end);
      lo = from.runPrevious(first).value_or(first);
    }
    // Counted first so that the copy needs a single allocation.
    std::size_t count = 0;
    from.forEachInRun(lo, hi, [&count](auto f, auto l) { count += static_cast<std::size_t>(l - f); });
    chunk->data.reserve(count);
    from.forEachInRun(lo, hi, [&chunk](auto f, auto l) { chunk->data.insert(chunk->data.end(), f, l); });
  } else {
    for (const ChunkPtr& sourceChunk : from.chunks_)
      appendRange(*chunk, *sourceChunk, begin, end, withNeighbours);
  }
  // Joined only when complete: a node that is its own source does not read the new chunk, and an
  // exception before this point leaves the list unchanged.
  chunks_.push_back(std::move(chunk));
  return true;
}

// Continues the frame in the last chunk and returns false, or starts a chunk if there is none, it
// is empty, or its newest record lies before begin. The trigger is used only in that second case.
template <class T>
bool oxData<T>::appendToDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                                  bool withNeighbours) {
  const oxData& from = sameType(source, BOOST_CURRENT_LOCATION);
  if (chunks_.empty() || chunks_.back()->data.empty() ||
      oxdata_detail::before(Traits::timestamp(chunks_.back()->data.back()), begin)) {
    return makeDataChunk(source, begin, end, trigger, withNeighbours);
  }
  Chunk& target = *chunks_.back();
  const uint64_t newest = Traits::timestamp(target.data.back());
  if (withNeighbours && from.chunksInTimeOrder()) {
    // The frame goes on from its newest record; only its end's neighbour is
    // taken, from the next chunk when the frame's last record ends one.
    const RunPlace lo = from.runFind(
        RunPlace{}, [newest](auto f, auto l) { return oxdata_detail::firstAfter(f, l, newest); });
    if (lo.chunk == from.chunks_.size()) return false;
    const RunPlace hi = from.runFrameEnd(lo, end);
    from.forEachInRun(lo, hi, [&target](auto f, auto l) {
      for (auto it = f; it != l; ++it) target.pushBack(*it);
    });
    return false;
  }
  for (const ChunkPtr& sourceChunk : from.chunks_) {
    const auto& data = sourceChunk->data;
    // Starts after the newest record held, so overlapping source data is not stored twice: a
    // target ending at 30 takes only 40 from 20, 30, 40.
    const auto lo = oxdata_detail::firstAfter(data.begin(), data.end(), newest);
    auto hi = lo == data.end() ? lo : oxdata_detail::firstNotBefore(lo, data.end(), end);
    if (withNeighbours && hi != data.begin() && hi != data.end()) ++hi;
    for (auto it = lo; it != hi; ++it) target.pushBack(*it);
  }
  return false;
}

// Writes the source into one row of a rows by columns grid, where column c stands for gridStart +
// c * gridDelta. The counters belong to the last chunk and must come back with each call that
// continues it, since they hold how many values each cell has taken. Returns whether a chunk was
// started.
template <class T>
bool oxData<T>::makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,
                                       uint64_t gridDelta, uint64_t trigger, std::size_t columns,
                                       int32_t interpolation, int32_t operation, bool forceNewChunk,
                                       std::size_t row, std::size_t rows, uint32_t direction) {
  using oxdata_detail::before;
  // Refused before anything changes: a zero step has no grid and would make
  // the alignment test divide by zero.
  if (gridDelta == 0) OX_THROW(OXAPIException("The grid delta must be at least 1."));
  if (row >= rows) OX_THROW(OXAPIException("The grid has no row " + std::to_string(row) + "."));
  const oxData& from = sameType(source, BOOST_CURRENT_LOCATION);
  const uint64_t sourceMinDelta = from.lastChunkMinDelta();
  const uint64_t sourceLast = from.lastChunkTimestamp();

  const std::size_t cells = rows * columns;
  bool started = false;
  // A grid of another size cannot continue the old cells, so it gets its own chunk and zero
  // counts.
  if (chunks_.empty() || forceNewChunk || counters.cellCounts.size() != cells) {
    chunks_.push_back(std::make_shared<Chunk>());
    counters.cellCounts.clear();
    counters.rowValues.clear();
    counters.maxCount = 0;
    started = true;
  }
  Chunk& target = *chunks_.back();
  counters.cellCounts.resize(cells, 0);
  counters.rowValues.resize(rows, 0);
  // Gives default values to new cells only; when a grid is continued, its cells keep their values.
  target.data.resize(cells, Traits::defaultValue());
  target.timing.trigger = trigger;

  // Direction 1 reverses every row, direction 2 the odd ones. In row 1 of a 4-column grid with
  // direction 2, column 0 lands in cell 7 and column 3 in cell 4.
  const bool reversed = direction == 1 || (direction == 2 && row % 2 == 1);
  const auto cellOf = [&](std::size_t column) {
    return row * columns + (reversed ? columns - 1 - column : column);
  };
  const auto gridAt = [&](std::size_t column) { return gridStart + column * gridDelta; };
  constexpr bool whole = oxdata_detail::PlacesWholeRecords<Traits>::value;
  const auto place = [&](std::size_t column, const T& value, uint64_t cellTime) {
    const std::size_t cell = cellOf(column);
    uint32_t& n = counters.cellCounts[cell];
    T& slot = target.data[cell];
    if constexpr (whole) {
      // Whole records are not averaged: the count rises, the cell stays.
      if (operation == 0) slot = value;
    } else if (operation != 0 && n > 0) {
      // Running mean: a cell at 4.0 after 3 values that receives 8.0 has w = 0.25 and becomes 5.0.
      const double w = 1.0 / (n + 1);
      Traits::blend(slot, n * w, value, w);
    } else {
      slot = value;
      Traits::setTimestamp(slot, cellTime);
    }
    ++n;
    counters.maxCount = std::max(counters.maxCount, n);
  };

  // If the source has the grid's own step and its newest timestamp lies on the grid, records are
  // assigned to columns directly, without interpolation. For gridStart 1000, step 10 and newest
  // 1230 the remainder is 0.
  if (sourceMinDelta == gridDelta && (sourceLast - gridStart) % gridDelta == 0) {
    OX_LOG(logging::Severity::status) << "Ultra fast grid assignment possible";
    std::size_t column = 0;
    const uint64_t gridEnd = gridStart + columns * gridDelta;
    for (const ChunkPtr& sourceChunk : from.chunks_) {
      const auto& data = sourceChunk->data;
      auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), gridAt(column));
      const auto hi = oxdata_detail::firstNotBefore(lo, data.end(), gridEnd);
      for (; lo != hi; ++lo) {
        const uint64_t ts = Traits::timestamp(*lo);
        while (column < columns && before(gridAt(column), ts)) ++column;
        // A record past the last column has no cell in this row.
        if (column >= columns) break;
        place(column, *lo, ts);
        ++column;
      }
    }
    return started;
  }

  const uint64_t half = gridDelta / 2;
  // The window opens half a step before the first column, except where the subtraction would wrap
  // below zero: gridStart 3 with step 10 stays at 3.
  const uint64_t windowStart = half > gridStart ? gridStart : gridStart - half;
  const uint64_t windowEnd = windowStart + columns * gridDelta;
  std::size_t column = 0;
  // These live outside the chunk loop so that a column can be finished with records from the next
  // chunk.
  std::optional<T> prev;
  std::optional<uint64_t> smallestStep;
  std::size_t scanned = 0;  // records passed for the current column
  std::size_t meanCount = 0;
  using Mean = oxdata_detail::MeanOf<Traits, T>;
  std::optional<typename Mean::type> mean;
  for (const ChunkPtr& sourceChunk : from.chunks_) {
    const auto& data = sourceChunk->data;
    auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), windowStart);
    auto hi = oxdata_detail::firstNotBefore(lo, data.end(), windowEnd);
    // One record beyond each side of the window is needed as prev or next for the outermost
    // columns.
    if (lo != data.begin() && lo != data.end()) --lo;
    if (hi != data.begin() && hi != data.end()) ++hi;
    while (column < columns) {
      const uint64_t g = gridAt(column);
      for (; lo != hi && !before(g, Traits::timestamp(*lo)); ++lo) {
        ++scanned;
        // Dense data is averaged: from the fourth record passed for a column, those within half a
        // step before the grid time count. With step 100, records every 10 and a column at 1000,
        // the records 950 to 1000 enter here and 1010 to 1040 below, ten in all.
        if (!whole && scanned >= 4 && Traits::timestamp(*lo) + half >= g) {
          if constexpr (!whole) {
            if (meanCount == 0) {
              mean = Mean::start(*lo);
            } else {
              const double w = 1.0 / static_cast<double>(meanCount + 1);
              Mean::add(*mean, static_cast<double>(meanCount) * w, *lo, w);
            }
          }
          ++meanCount;
        }
        prev = *lo;
      }
      // The column is taken up again with the next source chunk.
      if (lo == hi) break;
      // A column is filled only when a later record exists, so columns at or past the newest
      // record keep what they had.
      const T& next = *lo;
      const bool usable = prev && !before(g, Traits::timestamp(*prev));
      const uint64_t step = usable ? Traits::timestamp(next) - Traits::timestamp(*prev) : 0;
      // A step at least twice the smallest one used so far counts as a hole, and the cell is left
      // alone: after a step of 10, one of 19 is bridged and one of 20 is not.
      if (usable && !(smallestStep && step >= 2 * *smallestStep)) {
        T value;
        uint64_t cellTime = g;
        if constexpr (whole) {
          value = *prev;
          cellTime = Traits::timestamp(*prev);
        } else {
          if (meanCount > 0) {
            // Uses its own iterator, because the next column has to scan these records again.
            for (auto it = lo; it != hi && before(Traits::timestamp(*it), g + half); ++it) {
              const double w = 1.0 / static_cast<double>(meanCount + 1);
              Mean::add(*mean, static_cast<double>(meanCount) * w, *it, w);
              ++meanCount;
            }
            value = Mean::value(*mean);
          } else if constexpr (oxdata_detail::InterpolationKeepsPrev<Traits>::value) {
            value = *prev;
            cellTime = Traits::timestamp(*prev);
          } else if (interpolation == 2) {
            value = Traits::interpolateLinear(*prev, next, g);
          } else {
            // Signed: a grid time exactly half-way takes prev.
            value = static_cast<int64_t>(g - Traits::timestamp(*prev)) > (static_cast<int64_t>(step) >> 1)
                        ? next
                        : *prev;
          }
        }
        place(column, value, cellTime);
        smallestStep = smallestStep ? std::min(*smallestStep, step) : step;
      }
      // Moves on even if the cell was not filled, and the averaging starts afresh.
      ++column;
      scanned = 0;
      meanCount = 0;
    }
  }
  return started;
}

}  // namespace orvex
