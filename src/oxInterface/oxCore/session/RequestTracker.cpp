/*
 * Keeps the requests that await a reply in a list in order of sending, with a map from tag to list
 * position, so that neither a reply nor an expiry has to scan. matchGetReply looks a reply's tag
 * up with find and then erases it, which reuses the position just found; expire works from the
 * front of the list. List and map must change together, as each map entry points into the list.
 */
#include "oxInterface/oxCore/session/RequestTracker.hpp"

#include "logging/logging.hpp"
#include "utils/text/regex.hpp"

namespace orvex {
namespace {

using logging::Severity;

// Streamed nodes answer a get-as-poll-data request with their stream; a
// missing reply for them is normal and not worth a log record.
bool isStreamedNode(const std::string& path) {
  static const boost::regex& streamed = orvex::utils::lastingRegex(
      "/dev[0-9]+/(aucarts/[0-9]+/sample|aupolars/[0-9]+/sample|auxins/[0-9]+/sample|"
      "boxcars/[0-9]+/sample|cnts/[0-9]+/sample|demods/[0-9]+/sample|dios/[0-9]+/input|"
      "features/code|inputpwas/[0-9]+/wave|outputpwas/[0-9]+/wave|"
      "pids/[0-9]+/stream/(shift|value|error)|scopes/[0-9]+/stream/sample|scopes/[0-9]+/wave|"
      "stats/cmdstream/packetslost|stats/datastream/packetslost)");
  return boost::regex_search(path, streamed);
}

}  // namespace

void AsyncRequestTracker::track(const std::shared_ptr<TimeTracker>& timeTracker, uint16_t command,
                                std::string path, uint32_t tag) {
  if (byTag_.count(tag) != 0) return;
  // Brought up to date before the restart, so that the deadline does not count from an older
  // update.
  timeTracker->update();
  Timeout deadline(timeTracker, timeout_);
  deadline.restart();
  entries_.push_back(TrackedRequest{command, std::move(path), tag, std::move(deadline)});
  // List iterators survive the insertion and removal of other entries, which is what lets the map
  // hold them.
  byTag_.emplace(tag, std::prev(entries_.end()));
}

const TrackedRequest& AsyncRequestTracker::find(uint32_t tag) {
  lastTag_ = tag;
  lastFound_ = byTag_.find(tag);
  return lastFound_ == byTag_.end() ? empty_ : *lastFound_->second;
}

void AsyncRequestTracker::erase(uint32_t tag) {
  // A matching lastTag_ alone is not enough: after find(7), erase(7) the remembered position is
  // the end, so a second erase(7) looks the tag up again, finds nothing and returns.
  const Index::iterator found =
      (tag == lastTag_ && lastFound_ != byTag_.end()) ? lastFound_ : byTag_.find(tag);
  // Any removal invalidates the remembered position.
  lastFound_ = byTag_.end();
  if (found == byTag_.end()) return;
  // The list entry goes first, because its position is read from the map entry.
  entries_.erase(found->second);
  byTag_.erase(found);
}

void AsyncRequestTracker::expire(TimeTracker& timeTracker) {
  timeTracker.update();
  while (!entries_.empty()) {
    TrackedRequest& oldest = entries_.front();
    // All entries get the same time-out, so the front one is due first and the loop can stop at
    // the first that is not.
    if (!oldest.deadline.expired()) break;
    if (oldest.command != getValueCommand || !isStreamedNode(oldest.path)) {
      OX_LOG(Severity::error) << "ASYNC: no reply for tag=" << oldest.tag << " within timeout=" << 60 << "s"
                              << ", cmd=" << oldest.command << ", path=" << oldest.path << " - stop tracking";
    }
    // The tag is passed by value; `oldest` refers to a destroyed entry after this call.
    erase(oldest.tag);
  }
}

void matchGetReply(AsyncRequestTracker& tracker, uint16_t replyCommand, uint16_t resultCode, uint32_t tag,
                   const std::string& eventPath, std::set<std::string>& requestedPaths) {
  const TrackedRequest& request = tracker.find(tag);
  if (request.tag == 0) {
    OX_LOG(Severity::error) << "Get: no request tracking with tag=" << tag << ", cmd=" << replyCommand
                            << " on path '" << eventPath << "'.";
    return;
  }
  // A differing command is only logged: the result code is still looked at and the tag is still
  // forgotten.
  if (request.command != replyCommand) {
    OX_LOG(Severity::error) << "Get: cmd=" << replyCommand << " in reply with tag=" << tag
                            << " does not match cmd=" << request.command
                            << " in the request with the same tag";
  }
  if (resultCode != 0) {
    OX_LOG(Severity::error) << "Get: got error=" << resultCode << " reply for request with tag=" << tag
                            << ", cmd=" << replyCommand << ", path=" << request.path;
    requestedPaths.erase(request.path);
  }
  // Has to come last, since `request` refers to the entry removed here.
  tracker.erase(tag);
}

}  // namespace orvex
