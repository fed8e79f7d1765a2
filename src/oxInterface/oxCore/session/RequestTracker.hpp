#pragma once
// Tracking of asynchronous requests: a request sent with a tag is remembered
// until the server's reply with that tag arrives, or until it has waited too
// long. Replies that match nothing, carry another command or report an error
// are logged; nothing here throws on a bad reply.

#include "utils/time/timeout.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace orvex {

struct TrackedRequest {
  uint16_t command = 0;
  std::string path;
  uint32_t tag = 0;  // 0 never identifies a request
  Timeout deadline;
};

class AsyncRequestTracker {
 public:
  // Command of a get-as-poll-data request.
  static constexpr uint16_t getValueCommand = 6;
  static constexpr std::chrono::milliseconds replyTimeout{60000};

  // Tests and callers with other needs may shorten the wait for a reply.
  explicit AsyncRequestTracker(std::chrono::milliseconds timeout = replyTimeout) : timeout_(timeout) {}
  AsyncRequestTracker(const AsyncRequestTracker&) = delete;
  AsyncRequestTracker& operator=(const AsyncRequestTracker&) = delete;

  // Remembers the request until the reply time-out after the tracker's present time.
  // A tag that is already tracked keeps its first entry.
  void track(const std::shared_ptr<TimeTracker>& timeTracker, uint16_t command, std::string path,
             uint32_t tag);
  // The entry of the tag, or an entry with tag 0 when the tag is not tracked.
  // The reference stays valid until the next change of the tracker.
  const TrackedRequest& find(uint32_t tag);
  // Forgets the tag; reuses the position of the last find of the same tag.
  void erase(uint32_t tag);
  // Drops the requests whose deadline has passed, oldest first, and logs those
  // that were not for streamed nodes (their replies are routinely superseded).
  void expire(TimeTracker& timeTracker);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  using Entries = std::list<TrackedRequest>;
  using Index = std::map<uint32_t, Entries::iterator>;

  std::chrono::milliseconds timeout_;
  TrackedRequest empty_;
  Entries entries_;
  Index byTag_;
  uint32_t lastTag_ = 0;
  Index::iterator lastFound_ = byTag_.end();
};

// Matches one asynchronous reply of a polled multi-node read against the
// read's tracker. An error reply also removes the request's path from
// `requestedPaths`, so that the read stops waiting for its data.
void matchGetReply(AsyncRequestTracker& tracker, uint16_t replyCommand, uint16_t resultCode, uint32_t tag,
                   const std::string& eventPath, std::set<std::string>& requestedPaths);

}  // namespace orvex
