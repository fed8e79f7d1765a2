/*
 * Holds the wire conventions of an orchestrator connection and turns replies into KernelDescriptor
 * records. kernelDescriptorFromReply checks that a result is there, then its tag, and only then
 * has kernelDescriptorFromCapnp convert the fields. The conversion reports bad fields by throwing,
 * and the reply function returns that failure as a value.
 */
#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <capnp/any.h>

namespace orvex::capnp_orchestrator {

using logging::Severity;

namespace {

// A word is 8 bytes, so this lets 67,108,864 bytes (64 MiB) be read from one message.
constexpr uint64_t kTraversalLimitWords = 8388608;
constexpr int kNestingLimit = 64;

}  // namespace

std::string_view orchestratorConnectionHeader() {
  // Never destroyed: the library's threads may still connect as the process
  // exits.
  static const std::string* header = new const std::string(
      capnp_session::paddedConnectionHeader(R"({"kind": "orchestrator", "protocol": "capnp"})"));
  return *header;
}

capnp::ReaderOptions orchestratorReaderOptions() {
  // Filled by position: the traversal limit comes first, the nesting limit second.
  return capnp::ReaderOptions{kTraversalLimitWords, kNestingLimit};
}

// The codes are spelled out rather than cast, so the enum's own values do not reach the wire.
uint16_t interfaceCode(DeviceInterface interface) {
  switch (interface) {
    case interfaceNone:
      return 0;
    case interfaceUsb:
      return 1;
    case interface1GbE:
      return 2;
    case interfacePcie:
      return 3;
    default:
      return 4;
  }
}

KernelDescriptor kernelDescriptorFromCapnp(orvex_capnp::KernelInfo::Reader info) {
  KernelDescriptor descriptor;
  // The text may carry a NUL of its own; the host ends there.
  descriptor.host = info.hasHost() ? std::string(info.getHost().cStr()) : std::string();
  descriptor.port = info.getPort();
  // An empty uid has 0 bytes, not 16, so it throws rather than leaving the id all zero.
  descriptor.uid.value = capnp_session::fromCapnp(info.getUid());
  switch (info.getProtocol()) {
    case 0:
      descriptor.protocol = WireProtocol::binmsg;
      break;
    case 1:
      descriptor.protocol = WireProtocol::capnp;
      break;
    default:
      OX_THROW(OXException("Unknown client wire protocol"));
  }
  descriptor.extra = info.getExtra();
  return descriptor;
}

utils::ts::ExceptionOr<KernelDescriptor> kernelDescriptorFromReply(
    bool hasResult, orvex_capnp::KernelInfoResult::Reader result) {
  try {
    // A null pointer reads as a default struct in Cap'n Proto, so absence has to be tested before
    // the tag means anything.
    if (!hasResult) {
      OX_LOG(Severity::debug) << "Orchestrator returned an empty response, which is not allowed";
      OX_THROW(ApiInternalException("Received non-conformant response from orchestrator."));
    }
    if (result.which() != orvex_capnp::KernelInfoResult::OK) {
      // Every tag but ok reads as an error. The generated accessor would
      // insist on the error tag itself, so the slot is read directly.
      const auto pointers = capnp::AnyStruct::Reader(result).getPointerSection();
      // A struct without pointers yields a default Error, and the exception then carries an empty
      // message.
      const auto error =
          pointers.size() > 0 ? pointers[0].getAs<orvex_capnp::Error>() : orvex_capnp::Error::Reader();
      OX_THROW(
          ApiServerException(static_cast<OXResult_enum>(0x800E),
                             error.hasMessage() ? std::string(error.getMessage().cStr()) : std::string()));
    }
    return kernelDescriptorFromCapnp(result.getOk());
  } catch (...) {
    return utils::ts::captureException<KernelDescriptor>();
  }
}

}  // namespace orvex::capnp_orchestrator
