@0x9a0d6d2aaed993e7;
# The session protocol between the library and one data-server kernel. The
# field order fixes the wire positions; do not reorder.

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
