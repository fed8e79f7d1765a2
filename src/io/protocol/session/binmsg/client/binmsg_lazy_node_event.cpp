/*
 * Keeps decoding out of the read itself: the stored payload is decoded on each fill.
 */
#include "io/protocol/session/binmsg/client/binmsg_lazy_node_event.hpp"

#include "io/protocol/session/binmsg/client/event_filling.hpp"

namespace orvex::binmsg {

void BinmsgLazyNodeEvent::fill(OXEvent& event) { fillEvent(payload_.data(), payload_.size(), event); }

}  // namespace orvex::binmsg
