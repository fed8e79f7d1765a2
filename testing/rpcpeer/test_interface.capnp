@0xb3c84bab2235b26d;
# A small interface through which the tests reach an RPC server of their own.

interface TestEcho {
  echo @0 (text :Text) -> (text :Text);
  # A reply of `size` bytes, for the receive limits.
  blob @1 (size :UInt32) -> (data :Data);
}
