@0x9a0d6d2aaed993e7;
# The session protocol between the library and one data-server kernel. The
# field order fixes the wire positions; do not reorder. The build compiles
# this file under the name "orvex/session/session_protocol.capnp", which the
# generated code carries in its "unimplemented" answers.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("orvex_capnp");

struct Value {
  union {
    int64 @0 :Int64;
    double @1 :Float64;
    complex @2 :Complex;
    string @3 :Text;
    vectorData @4 :VectorData;
  }
}

struct Complex {
  real @0 :Float64;
  imag @1 :Float64;
}

struct VectorData {
  valueType @0 :UInt16;
  elementType @1 :UInt8;
  # Bits 24-31 are left unused and stay 0.
  extraHeader @2 :UInt32;
  data @3 :Data;
}

struct Metadata {
  timestamp @0 :UInt64;
  path @1 :Text;
}

struct AnnotatedValue {
  metadata @0 :Metadata;
  value @1 :Value;
}

struct Error {
  code @0 :UInt32;
  message @1 :Text;
}

struct Result {
  union {
    ok @0 :AnnotatedValue;
    error @1 :Error;
  }
}

# The answer to a set or a subscription. No struct of this file may be called
# Void: it would shadow the built-in type that ok carries.
struct Outcome {
  union {
    ok @0 :Void;
    error @1 :Error;
  }
}

struct Subscription {
  path @0 :Text;
  handle @1 :StreamingHandle;
  clientId @2 :Data;
}

interface Session @0xb9d445582da4a55c {
  listNodes @0 (pathExpression :Text, flags :UInt32, clientId :Data) -> (paths :List(Text));
  getValues @1 (paths :List(Text)) -> (results :List(Result));
  setValue @2 (path :Text, setOption :UInt16, value :Value) -> (result :Outcome);
  subscribe @3 (subscription :Subscription) -> (result :Outcome);
  disconnectDevice @4 () -> ();
  listNodesJson @5 (pathExpression :Text, flags :UInt32, clientId :Data) -> (json :Text);
  unsubscribe @6 (clientId :Data, paths :List(Text)) -> ();
}

# Served by the client: the kernel pushes the values of its subscriptions.
interface StreamingHandle @0xf51e28a7f5b41574 {
  sendValues @0 (values :List(AnnotatedValue)) -> stream;
}

# The orchestrator: which kernel serves a device, and which kernel serves the
# orchestrator's own paths. The field order fixes the wire positions.

struct DeviceRef {
  serial @0 :Text;
}

struct InterfaceRef {
  code @0 :UInt16;
  flag @1 :Bool;
}

struct KernelInfo {
  host @0 :Text;
  port @1 :UInt16;
  uid @2 :Data;
  protocol @3 :UInt16;
  extra @4 :UInt16;
}

struct KernelInfoResult {
  union {
    ok @0 :KernelInfo;
    error @1 :Error;
  }
}

interface Orchestrator @0xc4f8eb57ff6a6601 {
  getKernelInfo @0 (device :DeviceRef, interface :InterfaceRef) -> (result :KernelInfoResult);
  getSelfKernelInfo @1 () -> (result :KernelInfoResult);
}
