// Writes the binary seeds of the fuzz targets from the project's own
// sources of truth: the golden frames, the simulated server's encoder and
// scope packets, vector blocks in the layout of the block header, and a
// stream the simulated data server sent to a client making the connection
// target's calls (recorded by a relay between the two). Run by hand when a
// seed's format changes: fuzz_write_seeds <fuzz/corpus>; the text seeds are
// written by hand.

#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "simserver/golden_frames.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"

#include "capnp_session.hpp"
#include "client_calls.hpp"
#include "fuzz_support.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <elf.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace sim = orvex::simserver;

std::filesystem::path root;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(root / target);
  std::ofstream file(root / target / name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void u16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void u64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes withLength(const Bytes& payload) {
  Bytes b;
  u16(b, static_cast<uint16_t>(payload.size()));
  return cat(b, payload);
}

void frames() {
  Bytes stream;
  for (const auto& frame : sim::golden::frames()) stream = cat(stream, frame.bytes);
  write("frames", "golden_whole", cat({0}, stream));
  write("frames", "golden_cuts", cat({3, 3, 11, 99}, stream));
  sim::SimStreamState state;
  const Bytes samples = sim::encodeFrame(
      15, 0, sim::samplePayload(sim::SimStream::demod, "/dev8000/demods/0/sample", 20, state, 1000));
  write("frames", "demod_samples", cat({2, 199, 6}, cat(samples, samples)));
}

Bytes vectorPayload(uint32_t elementType, const Bytes& elements, uint16_t frameLengthOverride = 0) {
  Bytes p;
  u16(p, 67);
  u32(p, 1);
  const std::string path = "/dev8000/awgs/0/waveform/waves/0";
  u16(p, static_cast<uint16_t>(path.size()));
  p.insert(p.end(), path.begin(), path.end());
  u64(p, 123456);
  u16(p, frameLengthOverride != 0 ? frameLengthOverride : static_cast<uint16_t>(32 + elements.size()));
  if (frameLengthOverride == 4) {
    u16(p, 3);
    return p;
  }
  u32(p, 1);  // blocks
  u32(p, 0);  // block index
  u32(p, elementType);
  u32(p, static_cast<uint32_t>(elements.size()));  // total bytes
  u32(p, 0);                                       // error indicator
  u32(p, 0);                                       // offset in words
  u32(p, 0);                                       // reserved
  u32(p, 0);                                       // extra header
  return cat(p, elements);
}

void payloads() {
  for (const auto& [name, stream] : {std::pair{"demod", sim::SimStream::demod},
                                     {"auxin", sim::SimStream::auxIn},
                                     {"dio", sim::SimStream::dio}}) {
    sim::SimStreamState state;
    write("payload", name, cat({0}, sim::samplePayload(stream, "/dev8000/demods/0/sample", 6, state, 1000)));
  }
  for (const auto& frame : sim::golden::frames()) {
    if (frame.type == 15) {
      write("payload", "double_value", cat({0}, frame.data));
      write("payload", "value_header", cat({2}, frame.data));
      write("payload", "cursor_script", cat({3}, frame.data));
    }
    if (frame.type == 16)
      write("payload", frame.data.size() > 2 ? "error_text" : "error_code", cat({1}, frame.data));
  }
  Bytes doubles(24);
  for (std::size_t i = 0; i < doubles.size(); ++i) doubles[i] = static_cast<uint8_t>(i * 7);
  write("payload", "vector_doubles", cat({0}, vectorPayload(5, doubles)));
  write("payload", "vector_text", cat({0}, vectorPayload(6, {'a', 'b', 'c'})));
  write("payload", "vector_failed", cat({0}, vectorPayload(5, {}, 4)));
}

// Runs of node-value payloads for the poll road: poll flags, whether
// demodulator vectors become samples, then each payload after its length.
void eventNodes() {
  const auto stream = [](sim::SimStream kind, const std::string& path, uint32_t samples) {
    sim::SimStreamState state;
    Bytes run;
    for (int i = 0; i < 3; ++i)
      run = cat(run, withLength(sim::samplePayload(kind, path, samples, state, 1000)));
    return run;
  };
  write("event_nodes", "demod_samples",
        cat({8 | 1, 0}, stream(sim::SimStream::demod, "/dev8000/demods/0/sample", 6)));
  write("event_nodes", "auxin_dio",
        cat({0, 0}, cat(stream(sim::SimStream::auxIn, "/dev8000/auxins/0/sample", 4),
                        stream(sim::SimStream::dio, "/dev8000/dios/0/input", 4))));
  Bytes values;
  for (const auto& frame : sim::golden::frames()) {
    if (frame.type == 15) values = cat(values, cat(withLength(frame.data), withLength(frame.data)));
  }
  write("event_nodes", "golden_values", cat({0, 0}, values));
  Bytes doubles(24);
  for (std::size_t i = 0; i < doubles.size(); ++i) doubles[i] = static_cast<uint8_t>(i * 7);
  write("event_nodes", "vectors",
        cat({0, 1},
            cat(cat(withLength(vectorPayload(5, doubles)), withLength(vectorPayload(6, {'a', 'b', 'c'}))),
                withLength(vectorPayload(5, {}, 4)))));
}

// Datagrams for the discovery socket, each after its length: the discovery
// target's texts one by one and all in one run, with an empty and a stray
// datagram, and an answer padded to the largest datagram.
void discoverySocket() {
  Bytes all = withLength({});
  all = cat(all, withLength({'x', '{'}));
  for (const auto& entry : std::filesystem::directory_iterator(root / "discovery")) {
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    write("discovery_socket", entry.path().filename().string(), withLength(text));
    all = cat(all, withLength(text));
    if (entry.path().filename() == "answer") {
      Bytes padded = text;
      padded.resize(65507, ' ');
      write("discovery_socket", "answer_largest", withLength(padded));
    }
  }
  write("discovery_socket", "all", all);
}

// A waveform file and a program that plays it: the choice byte (device type,
// extension), the file after its length, the program.
void waveFiles() {
  const auto seed = [](const std::string& name, uint8_t choice, const std::string& file,
                       const std::string& program) {
    Bytes b{choice};
    u16(b, static_cast<uint16_t>(file.size()));
    b.insert(b.end(), file.begin(), file.end());
    b.insert(b.end(), program.begin(), program.end());
    write("wave_files", name, b);
  };
  std::string words;
  for (int i = 0; i < 64; ++i) {
    const uint16_t word = static_cast<uint16_t>((i % 2 == 0 ? 0x4000 : 0xC000) | (i & 3));
    words.push_back(static_cast<char>(word & 0xFF));
    words.push_back(static_cast<char>(word >> 8));
  }
  seed("csv_vrxli", 0 << 3 | 0, "0.5,1\n-0.5,0\n1,1\n0,0\n", "playWave(\"w\");\nwaitWave();\n");
  seed("wave_pxawg", 1 << 3 | 1, words, "playWave(\"w\");\n");
  seed("bin_trqqa", 2 << 3 | 3, words, "playWave(1, \"w\");\n");
  seed("txt_two_channels", 3 << 3 | 0, "1,0\n0,1\n0.5,-0.5\n0.25,0.75\n", "playWave(1, \"w\", 2, \"w\");\n");
}

// Calls of the module functions as the module target reads them: the name
// of the first module, then per call the function, the module (0: the
// first), the path and the arguments.
void moduleFunctions() {
  const auto text = [](const std::string& t) {
    Bytes b;
    u16(b, static_cast<uint16_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  const auto call = [&](uint8_t function, const std::string& path, const Bytes& arguments) {
    return cat(cat({function, 0}, text(path)), arguments);
  };
  Bytes parameters = text("sweep");
  Bytes gain;
  u64(gain, 1003);  // 2.5 after the target's offset
  parameters = cat(parameters, call(0, "/gain", gain));
  parameters = cat(parameters, call(7, "gain", {}));
  parameters = cat(parameters, call(3, "/save/label", text("first")));
  Bytes small;
  u16(small, 3);
  parameters = cat(parameters, call(8, "/save/label", small));
  Bytes taps{5, 3};
  for (int i = 0; i < 3; ++i) u64(taps, 0x3FF0000000000000ull);
  parameters = cat(parameters, call(5, "/taps", taps));
  Bytes vectorSize;
  u16(vectorSize, 23);
  parameters = cat(parameters, call(10, "/taps", vectorSize));
  Bytes listSize;
  u16(listSize, 11);
  parameters = cat(parameters, call(11, "/grid", cat(listSize, {1})));
  parameters = cat(parameters, call(12, "/status", cat(listSize, {0})));
  write("module_functions", "parameters", parameters);

  Bytes results = text("record");
  results = cat(results, call(0, "/gain", gain));
  results = cat(results, call(15, "/gain", {}));
  Bytes pathSize;
  u16(pathSize, 5);
  results = cat(results, call(16, "", pathSize));
  results = cat(results, call(17, "", {0, 0}));
  results = cat(results, call(17, "", {0, 1}));
  results = cat(results, call(15, "", {}));
  results = cat(results, call(16, "", pathSize));
  results = cat(results, call(17, "", {0, 0}));
  results = cat(results, call(18, "", {}));
  results = cat(results, call(14, "", {0}));
  results = cat(results, call(14, "", {3}));
  results = cat(results, call(13, "/dev8047/demods/0/sample", {1}));
  results = cat(results, call(14, "", {5}));
  results = cat(results, call(6, "/grid/count", {}));
  write("module_functions", "results", results);

  write("module_functions", "unknown_name", cat(text("noSuchModule"), call(19, "", text("trigger"))));
}

// Programs of HDF5 saves (fuzz/hdf5_append.cpp reads them): a name, then
// steps, each an operation and, for a save, its nodes.
namespace hdf5seed {

enum Op : uint8_t {
  ordinary = 0,
  seriesStart = 1,
  seriesAppend = 2,
  changeLast = 3,
  otherFile = 4,
  perPass = 5
};

// One node: a path of the target's list, its type (0 demodulator, 1
// double, 2 integer, 3 string), module or streamed, chunks of samples.
Bytes node(uint8_t path, uint8_t type, bool module, uint8_t chunks, uint8_t samples) {
  Bytes out{path, 0, type, static_cast<uint8_t>(module ? 1 : 0), chunks};
  for (uint8_t c = 0; c < chunks; ++c) {
    out.insert(out.end(), {static_cast<uint8_t>(10 + c), 0, 1, 'h', samples});
    for (uint8_t k = 0; k < samples; ++k) {
      const Bytes stamp{static_cast<uint8_t>(k + 1), 0, 0, 0};
      out.insert(out.end(), stamp.begin(), stamp.end());
      if (type == 0) out.insert(out.end(), {k, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
      if (type == 1) out.insert(out.end(), {k, 1});
      if (type == 2) out.insert(out.end(), {k, 0, 0, 0, 0, 0, 0, 0x80});
      if (type == 3) out.insert(out.end(), {2, 'a', static_cast<uint8_t>('a' + k)});
    }
  }
  return out;
}

Bytes save(Op op, std::initializer_list<Bytes> nodes) {
  Bytes out{op, static_cast<uint8_t>(nodes.size() - 1)};
  for (const Bytes& n : nodes) out = cat(out, n);
  return out;
}

}  // namespace hdf5seed

void hdf5Saves() {
  using namespace hdf5seed;
  const Bytes name{4, 'd', 'e', 'v', '8'};
  write("hdf5_append", "empty", {});
  write("hdf5_append", "ordinary_save",
        cat(name, save(ordinary, {node(0, 0, true, 2, 4), node(1, 1, true, 1, 3)})));
  // A series whose later saves append to the file of the first, until that
  // file changes and the next save goes beside it.
  Bytes series = cat(name, save(seriesStart, {node(1, 1, false, 1, 5), node(2, 2, true, 1, 2)}));
  series = cat(series, save(seriesAppend, {node(1, 1, false, 1, 3)}));
  series = cat(series, save(seriesAppend, {node(1, 1, false, 1, 3), node(5, 3, false, 1, 2)}));
  series = cat(series, Bytes{changeLast, 0, 6, 'x', 'y', 'z', 'x', 'y', 'z', 'x'});
  series = cat(series, save(seriesAppend, {node(1, 1, false, 1, 3)}));
  write("hdf5_append", "series_appended_then_changed", series);
  // Another program's file at the number a series with a file per pass
  // takes next.
  Bytes beside = cat(name, save(seriesStart, {node(0, 0, false, 1, 2)}));
  beside = cat(beside, Bytes{otherFile, 8, 0, 0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n', perPass});
  beside = cat(beside, save(seriesAppend, {node(0, 0, true, 3, 2)}));
  write("hdf5_append", "other_file_beside_a_series", beside);
}

sim::ScopeShotSpec shot(uint32_t totalFrames, uint32_t firstFrame, uint32_t frames, uint32_t encoding) {
  sim::ScopeShotSpec spec;
  spec.totalFrames = totalFrames;
  spec.firstFrame = firstFrame;
  spec.frames = frames;
  spec.dwordsPerFrame = 16;
  spec.encoding = encoding;
  spec.length = totalFrames * 16 * 2;
  spec.triggerDistance = spec.length - 1;
  return spec;
}

void scopes() {
  const std::string path = "/dev8000/scopes/0/wave";
  for (const uint8_t level : {5, 3, 0}) {  // API levels 6, 4 and 1
    Bytes input{level};
    for (uint32_t first = 0; first < 3; ++first)
      input = cat(input, withLength(sim::scopePacketPayload(path, shot(3, first, 1, 2))));
    write("scope_frames", "three_packets_level" + std::to_string(level + 1), input);
  }
  Bytes wide{5};
  for (const uint32_t encoding : {3u, 7u, 5u})
    wide = cat(wide, withLength(sim::scopePacketPayload(path, shot(2, 0, 2, encoding))));
  write("scope_frames", "encodings", wide);
  sim::ScopeShotSpec continuous = shot(1, 0, 1, 2);
  continuous.bothChannels = true;
  write("scope_frames", "continuous_two_channels",
        cat({5}, withLength(sim::scopePacketPayload(path, continuous))));
  sim::ScopeShotSpec old = shot(2, 0, 2, 2);
  old.oldForm = true;
  write("scope_frames", "old_form", cat({2}, withLength(sim::scopePacketPayload(path, old))));
}

Bytes block(uint32_t number, uint64_t total, uint64_t offset, uint32_t count, uint8_t type, uint8_t flags,
            uint32_t extraInfo, std::size_t elementBytes) {
  Bytes area(orvex::kVectorBlockHeaderSize + count * elementBytes);
  orvex::VectorBlockHeader header;
  header.timestamp = 1000 + number;
  header.sequenceNumber = 7;
  header.blockNumber = number;
  header.totalElements = total;
  header.blockOffset = offset;
  header.blockElements = count;
  header.flags = flags;
  header.elementType = type;
  header.extraHeaderInfo = extraInfo;
  orvex::writeVectorBlockHeader(area.data(), header);
  for (std::size_t i = orvex::kVectorBlockHeaderSize; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i);
  return withLength(area);
}

void vectorBlocks() {
  write("vector_blocks", "doubles_two_blocks",
        cat({0}, cat(block(0, 6, 0, 4, 5, 0, 0, 8), block(1, 6, 4, 2, 5, orvex::kVectorBlockLast, 0, 8))));
  write("vector_blocks", "failed", cat({0}, block(0, 6, 0, 0, 5, orvex::kVectorBlockFailed, 0, 8)));
  // An extra header of 16 words, version 0.1, in front of 32-bit elements.
  const uint32_t extra = 16u | (1u << 16);
  for (uint8_t kind = 1; kind < 5; ++kind) {
    write("vector_blocks", "extra_header_kind" + std::to_string(kind),
          cat({kind}, cat(block(0, 24, 0, 20, 2, 0, extra, 4),
                          block(1, 24, 20, 4, 2, orvex::kVectorBlockLast, 0, 4))));
  }
}

// Relays one client to the simulated server and keeps what the server sent.
Bytes recordServerStream() {
  sim::SimServerOptions options;
  options.streamRate = 2000;
  options.scopeShotRate = 50;
  options.scopeShot = shot(2, 0, 2, 2);
  sim::SimServer server(options);
  uint16_t relayPort = 0;
  const int listenFd = sim::listenLoopback(0, relayPort);
  std::atomic<bool> stop{false};
  Bytes recorded;
  std::thread relay([&] {
    const int client = sim::acceptWhileRunning(listenFd, stop);
    const int upstream = sim::connectLoopback(server.port());
    char buffer[65536];
    bool open = client >= 0 && upstream >= 0;
    while (open && !stop.load()) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          if (n == 0 || errno != EAGAIN) open = false;
          continue;
        }
        if (i == 1) recorded.insert(recorded.end(), buffer, buffer + n);
        const int to = i == 0 ? upstream : client;
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t m = ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
          if (m > 0)
            sent += m;
          else if (errno != EAGAIN) {
            open = false;
            break;
          }
        }
      }
    }
    if (client >= 0) ::close(client);
    if (upstream >= 0) ::close(upstream);
  });
  {
    orvex::BinmsgConnection connection;
    connection.connect("127.0.0.1", relayPort, OXAPIVersion_enum{6});
    auto event = std::make_unique<OXEvent>();
    orvex::fuzz::runClientCalls(connection, *event, 100ms);
  }
  std::this_thread::sleep_for(100ms);
  stop = true;
  relay.join();
  ::close(listenFd);
  return recorded;
}

void connection() {
  const Bytes stream = recordServerStream();
  write("binmsg_connection", "simserver_session", stream);
  // The greeting alone, and the session cut off in the middle.
  write("binmsg_connection", "session_cut", Bytes(stream.begin(), stream.begin() + stream.size() / 2));
}

// Images as the compiler writes them: a program, and a cache record with
// data sections.
void elfImages() {
  using orvex::awg::ElfWriter;
  const auto save = [](const ElfWriter& writer, const std::string& name) {
    std::ostringstream out;
    if (!writer.save(out)) throw std::runtime_error("ELF seed " + name);
    const std::string image = out.str();
    write("elf_image", name, Bytes(image.begin(), image.end()));
  };
  ElfWriter program(ET_EXEC);
  program.writeProgram({0x12345678u, 0x9abcdef0u, 0u, 0xffffffffu});
  program.setEntry(0);
  save(program, "program");

  ElfWriter record(ET_DYN);
  const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
  record.writeSection(samples.data(), static_cast<uint32_t>(samples.size()), ".samples");
  record.writeSection(samples.data(), 2, ".markers");
  save(record, "record");
}

// Replies and streamed values as a kernel and an orchestrator send them,
// each behind the byte that tells the target which struct to read.
void capnpReplies() {
  using namespace orvex_capnp;
  const auto save = [](const std::string& name, uint8_t choice, capnp::MessageBuilder& message) {
    const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
    const auto bytes = words.asBytes();
    write("capnp_replies", name, cat({choice}, Bytes(bytes.begin(), bytes.end())));
  };
  {
    capnp::MallocMessageBuilder message;
    auto results = message.initRoot<Session::GetValuesResults>().initResults(3);
    auto first = results[0].initOk();
    first.initMetadata().setTimestamp(123456);
    first.getMetadata().setPath("/dev8/demods/0/rate");
    first.initValue().setDouble(1674.5);
    results[1].initOk().initValue().setInt64(-7);
    auto error = results[2].initError();
    error.setCode(0x8011);
    error.setMessage("Node not found");
    save("get_values", 0, message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto vector = message.initRoot<Session::GetValuesResults>().initResults(1)[0].initOk();
    vector.initMetadata().setPath("/dev8/awgs/0/waveform/waves/0");
    auto data = vector.initValue().initVectorData();
    data.setValueType(67);
    data.setElementType(2);
    const uint8_t samples[] = {1, 0, 2, 0, 3, 0, 4, 0};
    data.setData(kj::arrayPtr(samples, sizeof(samples)));
    save("get_vector", 0, message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto paths = message.initRoot<Session::ListNodesResults>().initPaths(2);
    paths.set(0, "/dev8/demods/0/rate");
    paths.set(1, "/dev8/sigouts/0/on");
    save("list_nodes", 1, message);
  }
  {
    capnp::MallocMessageBuilder message;
    message.initRoot<Session::ListNodesJsonResults>().setJson(
        "{\"/dev8/demods/0/rate\":{\"Type\":\"Double\"}}");
    save("list_nodes_json", 2, message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto values = message.initRoot<StreamingHandle::SendValuesParams>().initValues(3);
    values[0].initMetadata().setPath("/dev8/demods/0/sample");
    values[0].getMetadata().setTimestamp(1);
    auto complex = values[0].initValue().initComplex();
    complex.setReal(0.5);
    complex.setImag(-0.25);
    values[1].initMetadata().setPath("/dev8/features/devtype");
    values[1].initValue().setString("XY600");
    values[2].initMetadata().setPath("/dev8/demods/0/rate");
    values[2].initValue().setDouble(13.4e6);
    save("streamed_values", 3, message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto info = message.initRoot<Orchestrator::GetKernelInfoResults>().initResult().initOk();
    info.setHost("127.0.0.1");
    info.setPort(8004);
    info.setProtocol(1);
    const uint8_t uid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    info.setUid(kj::arrayPtr(uid, sizeof(uid)));
    save("kernel_info", 4, message);
  }
}

// Trigger inputs: the settings bytes, an element count and the value area.
void softwareTriggers() {
  const auto seed = [](uint8_t valueTypeIndex, uint8_t type, uint8_t flags, uint32_t count,
                       const Bytes& values) {
    Bytes b = {valueTypeIndex, type, flags, 0, 2};
    u16(b, 0);
    u32(b, count);
    return cat(b, values);
  };
  const auto put = [](Bytes& b, const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
  };
  // Demodulator samples (x) crossing 0 twice; index 2 is value type 3.
  Bytes demod;
  for (int i = 0; i < 6; ++i) {
    Bytes sample(64, 0);
    const uint64_t t = 1000 + 100 * uint64_t(i);
    const double x = i % 3 == 0 ? -1.0 : 1.0;
    std::memcpy(sample.data(), &t, 8);
    std::memcpy(sample.data() + 8, &x, 8);
    demod = cat(demod, sample);
  }
  write("software_triggers", "demod_edge", seed(2, 1, 0, 6, demod));
  write("software_triggers", "demod_pulse_at_end", seed(2, 3, 4, 6, demod));
  // Counter samples (value type 46, index 12) with a growing counter.
  Bytes counters;
  for (uint32_t i = 0; i < 5; ++i) {
    put(counters, uint64_t{10 + i});
    put(counters, int32_t(i / 2));
    put(counters, uint32_t{4});
  }
  write("software_triggers", "event_count", seed(12, 8, 0, 5, counters));
  // Two float waves of value type 35 (index 10): an 88-byte header each.
  Bytes waves;
  for (int w = 0; w < 2; ++w) {
    Bytes header(88, 0);
    const double dt = 1e-6;
    const uint32_t samples = 3;
    std::memcpy(header.data() + 16, &dt, 8);
    header[24] = 1;
    header[83] = 2;
    std::memcpy(header.data() + 84, &samples, 4);
    waves = cat(waves, header);
    for (const float v : {-1.0f, 2.0f, -1.0f}) put(waves, v);
  }
  write("software_triggers", "scope_float_waves", seed(10, 1, 0, 2, waves));
  // A wave of value type 35 or 36 (index 11) in a sample format; the samples
  // follow the header unpadded.
  const auto wave = [&](std::size_t headerBytes, uint8_t format, const auto& samples) {
    Bytes w(headerBytes, 0);
    const double dt = 1e-6;
    const auto count = static_cast<uint32_t>(samples.size());
    std::memcpy(w.data() + 16, &dt, 8);
    w[24] = 1;
    w[83] = format;
    std::memcpy(w.data() + 84, &count, 4);
    for (const auto v : samples) put(w, v);
    return w;
  };
  // Three firing waves under limit 1 (limit byte 0): each wave appends one.
  const std::vector<int16_t> crossing = {-1, 3};
  Bytes past =
      seed(10, 1, 0, 3, cat(cat(wave(88, 0, crossing), wave(88, 0, crossing)), wave(88, 0, crossing)));
  past[4] = 0;
  write("software_triggers", "scope_waves_past_limit", past);
  // Three int16 samples put the int32 and float waves behind them 2 bytes off
  // a 4-byte boundary.
  const Bytes mixed = cat(cat(wave(376, 0, std::vector<int16_t>{-1, 3, -1}),
                              wave(376, 1, std::vector<int32_t>{-100000, 300000, -100000})),
                          wave(376, 2, std::vector<float>{-1.5f, 4.5f}));
  write("software_triggers", "scope_mixed_formats", seed(11, 1, 0, 3, mixed));
  // Timed doubles (value type 32, index 7) for the change trigger.
  Bytes doubles;
  for (int i = 0; i < 4; ++i) {
    put(doubles, uint64_t(i));
    put(doubles, double(i % 2));
  }
  write("software_triggers", "change_doubles", seed(7, 5, 0, 4, doubles));
}

}  // namespace

// A broker session answered by the test kernels from their node trees: the
// results of every kernel call in turn, as the session target feeds them
// back; and, with no messages, each way the orchestrator or the kernels may
// answer wrongly.
void capnpSession() {
  Bytes answered = {0, 0};
  std::mutex mutex;
  orvex::fuzz::CapnpSessionPeers peers;
  const auto record = [&](uint16_t, capnp::AnyPointer::Reader results) {
    capnp::MallocMessageBuilder message;
    message.getRoot<capnp::AnyPointer>().set(results);
    const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
    const auto bytes = words.asBytes();
    std::lock_guard<std::mutex> lock(mutex);
    u16(answered, static_cast<uint16_t>(words.size()));
    answered.insert(answered.end(), bytes.begin(), bytes.end());
  };
  peers.self.setAnswerObserver(record);
  peers.device.setAnswerObserver(record);
  {
    auto event = std::make_unique<OXEvent>();
    auto connection = peers.factory.makeClientConnection(orvex::ServerKind::broker);
    connection->connect("127.0.0.1", peers.orchestrator.port(), 6);
    orvex::fuzz::runSessionCalls(*connection, *event);
  }
  peers.self.setAnswerObserver({});
  peers.device.setAnswerObserver({});
  std::lock_guard<std::mutex> lock(mutex);
  write("capnp_session", "kernel_answers", answered);
  for (uint8_t orchestrator = 1; orchestrator < 5; ++orchestrator) {
    write("capnp_session", "orchestrator_" + std::to_string(orchestrator), {orchestrator, 0});
  }
  for (uint8_t kernel = 1; kernel <= 7; ++kernel) {
    write("capnp_session", "kernel_fault_" + std::to_string(kernel), {0, kernel});
  }
}

// Settings files in the repeated form: nested far deeper than the reader
// takes (with comments that look like end tags), a section whose vector
// text is long, thousands of declarations that only a search for their end
// ends (a scan that searched the rest of the text anew at each took seconds
// under the sanitizers), NUL bytes inside the text, and more elements than
// the reader takes.
void settingsFiles() {
  using orvex::fuzz::repeatedTextInput;
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const std::string deep = repeatedTextInput("<settings format=\"6\">", "<a><!--</a>-->", 30000, "");
  const std::string section =
      "<settings format=\"6\"><deviceSettings deviceSerial=\"dev8291\" deviceType=\"KT2LI\"><options/>"
      "<nodes><demods><ch0><rate>1674</rate></ch0></demods><awgs><ch0><waves><ch0 vectortype=\"double\">";
  const std::string longVector = repeatedTextInput(
      section, "0.25,", 60000, "1</ch0></waves></ch0></awgs></nodes></deviceSettings></settings>");
  const std::string declarations = repeatedTextInput(
      "<settings format=\"9\">", "<a><!]--@ a declaration that nobody knows ></a>", 30000, "</settings>");
  using namespace std::string_literals;
  const std::string nulBytes = repeatedTextInput("<settings format=\"9\">", "<a><!]--@ ></a>", 3000,
                                                 "<!-- \0 --><b x='\0'>\0</b></settings>"s);
  std::string elements;
  for (int i = 0; i < 16; ++i) elements += "<e/>";
  const std::string dense = repeatedTextInput("<settings format=\"9\">", elements, 65535, "</settings>");
  for (const char* target : {"settings_file", "device_settings"}) {
    write(target, "deep_nesting", bytes(deep));
    write(target, "long_vector", bytes(longVector));
    write(target, "declarations", bytes(declarations));
    write(target, "nul_bytes", bytes(nulBytes));
    write(target, "dense", bytes(dense));
  }
}

// Events for the target that feeds running modules (module_data.cpp): the
// module and its variant, then events of a path, a kind and a count of
// records whose time stamps start at `first` and step by `step`.
struct DataEvent {
  uint8_t path = 0;
  uint8_t kind = 3;  // demodulator samples
  uint8_t records = 100;
  uint64_t first = 1000;
  uint64_t step = 6000;
  uint8_t special = 0;  // the pattern's own values
};

Bytes moduleInput(uint8_t module, uint8_t variant, const std::vector<DataEvent>& events) {
  Bytes input{module, variant};
  const Bytes pattern = {0, 0, 0, 0, 0, 0, 0xe0, 0x3f, 0, 0, 0, 0, 0, 0, 0xd0, 0xbf};  // 0.5, -0.25
  for (const DataEvent& e : events) {
    input.push_back(e.path);
    input.push_back(e.kind);
    input.push_back(2);  // a byte's worth of records
    input.push_back(e.records);
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(e.first >> (8 * i)));
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(e.step >> (8 * i)));
    input.push_back(e.special);
    input.push_back(static_cast<uint8_t>(pattern.size()));
    input.insert(input.end(), pattern.begin(), pattern.end());
  }
  return input;
}

// A stream of `n` events of 100 records from tick `first` on, then `later`.
std::vector<DataEvent> stream(uint8_t kind, uint64_t first, int n, const std::vector<DataEvent>& later = {}) {
  std::vector<DataEvent> events;
  for (int k = 0; k < n; ++k) {
    DataEvent e;
    e.kind = kind;
    e.first = first + static_cast<uint64_t>(k) * 100 * 6000;
    events.push_back(e);
  }
  events.insert(events.end(), later.begin(), later.end());
  return events;
}

// A scope block in the value area of an event for the module-data target,
// as the first bytes of the pattern that the target repeats eight times:
// the record of API level 4 (v3 false, 88 bytes of header) or 5 (376
// bytes, of which the target's repetition gives the last 252, reserved ones,
// from the pattern's start), then int16 samples of `channels` channels,
// interleaved. The header's sizes are the block's own, so that mutations of
// them reach the segment's assembly.
Bytes scopeBlock(bool v3, uint32_t sequence, uint32_t number, uint64_t total, uint32_t count, bool last,
                 uint8_t channels, uint32_t segments = 1) {
  Bytes record(255);
  const auto put = [&](std::size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, 1000000 + number * 1000, 8);  // timestamp
  put(8, 999000, 8);                   // trigger time stamp
  const double dt = 1e-6;
  uint64_t dtBits = 0;
  std::memcpy(&dtBits, &dt, 8);
  put(16, dtBits, 8);
  for (uint8_t c = 0; c < channels && c < 4; ++c) record[24 + c] = 1;
  put(60, sequence, 4);
  put(68, number, 4);
  put(72, total, 8);
  record[80] = number == 0 && last ? 0 : 1;  // data transfer mode
  record[81] = last ? 1 : 0;
  record[83] = channels > 1 ? 4 : 0;  // int16, interleaved when there are two
  put(84, count, 4);
  if (v3) put(120, segments, 4);
  // The samples: the pattern's bytes behind the header.
  for (std::size_t at = v3 ? 124 : 88; at < record.size(); ++at) record[at] = static_cast<uint8_t>(at * 7);
  return record;
}

// The scope module's input: its variant, then one event per block on its
// wave path.
Bytes scopeInput(uint8_t variant, const std::vector<std::pair<bool, Bytes>>& blocks) {
  Bytes input{2, variant};
  for (const auto& [v3, record] : blocks) {
    input.push_back(0);             // the wave path
    input.push_back(v3 ? 13 : 12);  // the kinds of value type 36 and 35
    input.push_back(1);             // one wave
    input.insert(input.end(), 17, 0);
    input.push_back(static_cast<uint8_t>(record.size()));
    input.insert(input.end(), record.begin(), record.end());
  }
  return input;
}

// A shot of a TRQ scope as one vector block, as the pattern that the
// module-data target repeats: of 252 bytes, so that the elements, which
// start behind the 296 bytes of the block's header, begin at the pattern's
// byte 44, right behind the header's fields. The elements are the extra
// header of 16 words (version 0.2: time stamp, sample interval, flags,
// scaling, segment count) and then the samples, 32-bit words, the pattern's
// bytes as they come. Their counts are the shot's own, so that mutations
// of them reach the split into segments.
Bytes trqScopeShot(uint32_t sequence, uint32_t segments, bool complex) {
  constexpr uint32_t kElements = 400;  // within the 2016 bytes of the repeated pattern
  Bytes pattern(252);
  orvex::VectorBlockHeader header;
  header.timestamp = 1000;
  header.sequenceNumber = sequence;
  header.totalElements = kElements;
  header.blockElements = kElements;
  header.flags = orvex::kVectorBlockLast;
  header.elementType = OX_VECTOR_ELEMENT_UINT32;
  header.extraHeaderInfo = (2u << 16) | 16u;
  orvex::writeVectorBlockHeader(pattern.data(), header);
  const auto put = [&](std::size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) pattern[44 + at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, 5000, 8);                     // first time stamp
  put(8, 8, 4);                        // sample interval in ticks
  put(12, complex ? 1u << 16 : 0, 4);  // data flags
  const double scaling = 1.0 / 1024;
  uint64_t bits = 0;
  std::memcpy(&bits, &scaling, 8);
  put(16, bits, 8);
  put(48, segments, 4);
  for (std::size_t at = 108; at < pattern.size(); ++at) pattern[at] = static_cast<uint8_t>(at * 13);
  return pattern;
}

// Segments of three blocks and of one, the layout of API level 4 or 5, for
// the scope module's pass-through, moving average and FFT (variants 0, 1
// and 7: mode and history length from its bits), and the totals that made
// the module allocate what a block claimed: beyond what the allocator
// takes, and 2^30 samples from a block of a few.
void scopeData() {
  constexpr uint32_t kCount = 400;  // per block, within the 2040 bytes the target repeats
  const auto segments = [&](bool v3) {
    std::vector<std::pair<bool, Bytes>> blocks;
    for (uint32_t sequence = 1; sequence <= 2; ++sequence) {
      for (uint32_t number = 0; number < 3; ++number)
        blocks.emplace_back(v3, scopeBlock(v3, sequence, number, 3 * kCount, kCount, number == 2, 2));
    }
    blocks.emplace_back(v3, scopeBlock(v3, 3, 0, kCount, kCount, true, 1));
    return blocks;
  };
  write("module_data", "scope_pass_through_segments", scopeInput(0, segments(false)));
  write("module_data", "scope_average_segments", scopeInput(1, segments(true)));
  write("module_data", "scope_fft_segments", scopeInput(7, segments(false)));
  // TRQ shots of one and of four segments, real and complex, into the
  // time and the FFT processing.
  for (const uint8_t variant : {uint8_t{0}, uint8_t{7}}) {
    Bytes input{2, variant};
    for (uint32_t k = 0; k < 4; ++k) {
      const Bytes shot = trqScopeShot(k + 1, k % 2 == 0 ? 1 : 4, k >= 2);
      input = cat(input, {0, 21, 1});  // the wave path, value type 71, one vector
      input.insert(input.end(), 17, 0);
      input.push_back(static_cast<uint8_t>(shot.size()));
      input = cat(input, shot);
    }
    write("module_data", variant == 0 ? "scope_trq_shots" : "scope_trq_shots_fft", input);
  }
  // A shot whose header claims more segments than it has samples, as many
  // as 32 bits hold: the split sized its list of segments from that count.
  Bytes input{2, 0, 0, 21, 1};
  input.insert(input.end(), 17, 0);
  const Bytes shot = trqScopeShot(1, 0xFFFFFFFFu, false);
  input.push_back(static_cast<uint8_t>(shot.size()));
  write("module_data", "regression_scope_trq_segments_beyond_the_samples", cat(input, shot));
  write("module_data", "regression_scope_total_beyond_the_allocator",
        scopeInput(0, {{false, scopeBlock(false, 1, 0, 9196350443721195520u, 2, false, 1)},
                       {false, scopeBlock(false, 1, 1, 9196350443721195520u, 2, true, 1)}}));
  // A segment that fits, of a record that claims 2^32 - 1 segments: the
  // average laid out an entry for all of them.
  std::vector<std::pair<bool, Bytes>> claim;
  for (uint32_t number = 0; number < 3; ++number)
    claim.emplace_back(true, scopeBlock(true, 1, number, 3 * kCount, kCount, number == 2, 2, 0xFFFFFFFFu));
  write("module_data", "regression_scope_record_of_2_32_segments", scopeInput(1, claim));
  write("module_data", "regression_scope_total_of_2_30_samples",
        scopeInput(0, {{true, scopeBlock(true, 1, 0, uint64_t{1} << 30, 2, false, 1)},
                       {true, scopeBlock(true, 1, 1, uint64_t{1} << 30, 2, true, 1)}}));
}

void moduleData() {
  // Per module: its own data on its first path (module order as in the
  // target), with the variant 18: continuous, a linear or frame-clock grid.
  const struct {
    const char* name;
    uint8_t kind;
  } modules[] = {{"daq", 3},     {"recorder", 3},   {"scope", 12},      {"zoom_fft", 3},
                 {"sweeper", 3}, {"impedance", 18}, {"pid_advisor", 9}, {"pll_advisor", 9}};
  for (uint8_t m = 0; m < 8; ++m)
    write("module_data", modules[m].name, moduleInput(m, 18, stream(modules[m].kind, 1000, 8)));
  // Time stamps that jump to the top of the clock and wrap round, or to
  // 2^63 and go on from there, and NaN values.
  const uint64_t top = UINT64_MAX - 1000;
  const uint64_t half = uint64_t{1} << 63;
  for (uint8_t m : {uint8_t{0}, uint8_t{1}}) {
    const std::string stem = m == 0 ? "regression_daq" : "regression_recorder";
    DataEvent spike;
    spike.first = top;
    spike.records = 1;
    write("module_data", stem + "_stamp_near_top", moduleInput(m, 18, stream(3, 1000, 4, {spike})));
    write("module_data", stem + "_stamp_half_way",
          moduleInput(m, 18, stream(3, 1000, 4, stream(3, half, 4))));
    DataEvent nan;
    nan.special = 1;
    write("module_data", stem + "_nan_values", moduleInput(m, 18, stream(3, 1000, 2, {nan, nan})));
  }
  // The user compensation read block by block (impedance module, saving):
  // a block of unsigned bytes that claims more elements than an event holds.
  Bytes block(orvex::kVectorBlockHeaderSize);
  orvex::VectorBlockHeader header;
  header.totalElements = 0xFFFFFFFFFFull;
  header.blockElements = 0xFFFFFFF0u;
  header.elementType = OX_VECTOR_ELEMENT_UINT8;
  orvex::writeVectorBlockHeader(block.data(), header);
  Bytes input{5, 0x40};  // the impedance module, saving
  for (int k = 0; k < 2; ++k) {
    const Bytes event = {1, 17, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    input = cat(input, event);
    input.insert(input.end(), block.begin(), block.begin() + 255);
  }
  write("module_data", "regression_impedance_user_data_block_beyond_the_event", input);
  scopeData();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fuzz_write_seeds <fuzz/corpus> [module_data|hdf5_append]\n";
    return 2;
  }
  root = argv[1];
  // The seeds of one target alone, leaving the others' as they are.
  if (argc == 3 && std::string(argv[2]) == "module_data") {
    moduleData();
    return 0;
  }
  if (argc == 3 && std::string(argv[2]) == "hdf5_append") {
    hdf5Saves();
    return 0;
  }
  moduleData();
  frames();
  payloads();
  eventNodes();
  discoverySocket();
  waveFiles();
  moduleFunctions();
  hdf5Saves();
  scopes();
  vectorBlocks();
  connection();
  elfImages();
  capnpReplies();
  softwareTriggers();
  capnpSession();
  settingsFiles();
  return 0;
}
