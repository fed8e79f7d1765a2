#pragma once
// The JSON node listing texts that every connection kind returns, and how
// the listings of several servers become one.

#include "io/protocol/session/common/client_connection.hpp"

namespace orvex {

// The listing of no node: "{\n}\n".
JsonString emptyJsonListing();
// Appends the members of the listing `second` to the listing `first`: one
// object holding the members of both, those of `first` first. An empty
// `first` becomes `second`; an empty `second` changes nothing.
void mergeJsonListing(JsonString& first, const JsonString& second);

}  // namespace orvex
