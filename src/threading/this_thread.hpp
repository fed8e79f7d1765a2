#pragma once
// Operating-system settings of the calling thread.

#include <cstdint>
#include <string>

namespace orvex::threading {

// Sets the system name of the calling thread to the first 15 bytes of `name`
// (the system limit). Returns false when the system refuses.
bool setOsThreadName(const std::string& name);

// Level 0 or 1: time-sharing policy, priority 0; level 2: real-time FIFO
// policy, priority 50; any other level changes nothing. Throws OXException
// with the system's text when the system refuses.
void setPriorityOfCurrentThread(uint32_t level);

}  // namespace orvex::threading
