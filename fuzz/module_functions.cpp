// The exported module functions with anything a caller may pass: module
// names, parameter paths and values, buffer sizes, chunk indices and module
// handles, live, cleared or never issued. The modules are the framework's
// test module, made by the session's module maker over an in-memory
// connection. The input is a run of calls, each a byte choosing the
// function and the module, then its arguments.
//
// Every call returns; the buffers it is given have exactly the size it is
// told (so that a write past them is ASan's to see), and what it stores
// keeps the header's promises: terminated texts within the buffer, needed
// lengths that match, counts and sizes that fit, an event left as it was
// when a chunk is refused.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "api/common/module_registry.hpp"
#include "support/scripted_connection.hpp"
#include "support/test_module.hpp"
#include "utils/vector/vector_element_type.hpp"

#include "fuzz_support.hpp"

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvex::fuzz::FuzzInput;

// Texts and buffers stay small: the calls, not the sizes, are what varies.
constexpr std::size_t kMaxText = 300;
constexpr uint32_t kMaxBuffer = 4096;
constexpr int kMaxCalls = 64;

orvex::ApiSessionServices services() {
  auto script = std::make_shared<orvex::testing::Script>();
  script->integers["/ox/about/revision"] = 230241338;
  orvex::ApiSessionServices s;
  s.makeConnection = [script] { return std::make_unique<orvex::testing::ScriptedConnection>(script); };
  s.makeModuleRegistry =
      [](orvex::ModuleRegistrySettings settings) -> std::unique_ptr<orvex::SessionModules> {
    return std::make_unique<orvex::ModuleRegistry>(std::move(settings));
  };
  s.makeModule = [](int32_t, const std::shared_ptr<orvex::threading::ExceptionCarrier>& carrier,
                    orvex::ClientSession& session, const std::string&, const std::string&) {
    auto module = orvex::makeShared<orvex::testing::TestModule>(session, carrier);
    module->start();
    return module;
  };
  return s;
}

// One connected handle for all inputs.
OXConnectionHandle handle() {
  static OXConnectionHandle shared = [] {
    OXConnectionHandle h = nullptr;
    OX_FUZZ_CHECK(oxAPIInit(&h) == OX_SUCCESS);
    orvex::findConnectionProxy(h)->session = std::make_unique<orvex::ApiSession>(services());
    OX_FUZZ_CHECK(oxAPIConnect(h, "localhost", 8004) == OX_SUCCESS);
    return h;
  }();
  return shared;
}

// A text of the input, terminated.
std::string text(FuzzInput& input) { return input.take(input.u16() % kMaxText); }

// The calls on the modules of one input; each input clears its modules.
class Calls {
 public:
  explicit Calls(FuzzInput& input) : input_(input) {}
  ~Calls() {
    for (const uint64_t m : modules_) (void)oxAPIModClear(h_, m);
  }
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  void create() {
    const std::string name = text(input_);
    uint64_t module = 0xDEADBEEF;
    if (oxAPIModCreate(h_, &module, name.c_str()) == OX_SUCCESS) {
      modules_.push_back(module);
    } else {
      OX_FUZZ_CHECK(module == 0xDEADBEEF);
    }
  }

  void call(uint8_t choice) {
    const uint8_t which = input_.u8();
    // Mostly a live module; sometimes any handle at all.
    const uint64_t m =
        (which & 0x80) != 0 || modules_.empty() ? input_.u64() : modules_[which % modules_.size()];
    const std::string path = text(input_);
    switch (choice % 20) {
      case 0:
        (void)oxAPIModSetDoubleData(h_, m, path.c_str(), static_cast<double>(input_.u64() % 2000) - 1000.5);
        break;
      case 1:
        (void)oxAPIModSetIntegerData(h_, m, path.c_str(), static_cast<int64_t>(input_.u64()));
        break;
      case 2: {
        const std::string bytes = text(input_);
        (void)oxAPIModSetByteArray(h_, m, path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
        break;
      }
      case 3:
        (void)oxAPIModSetString(h_, m, path.c_str(), text(input_).c_str());
        break;
      case 4: {
        std::vector<wchar_t> wide(input_.u8() % 16 + 1, L'\0');
        for (std::size_t i = 0; i + 1 < wide.size(); ++i) wide[i] = static_cast<wchar_t>(input_.u32() | 1);
        (void)oxAPIModSetStringUnicode(h_, m, path.c_str(), wide.data());
        break;
      }
      case 5:
        setVector(m, path);
        break;
      case 6: {
        int64_t value = 0;
        (void)oxAPIModGetInteger(h_, m, path.c_str(), &value);
        break;
      }
      case 7: {
        double value = 0;
        (void)oxAPIModGetDouble(h_, m, path.c_str(), &value);
        break;
      }
      case 8:
        getString(m, path);
        break;
      case 9:
        getWideString(m, path);
        break;
      case 10:
        getVector(m, path);
        break;
      case 11:
      case 12:
        list(m, path, choice % 20 == 12);
        break;
      case 13:
        (void)(input_.flag() ? oxAPIModSubscribe(h_, m, path.c_str())
                             : oxAPIModUnSubscribe(h_, m, path.c_str()));
        break;
      case 14:
        control(m);
        break;
      case 15:
        (void)oxAPIModRead(h_, m, path.c_str());
        break;
      case 16:
        nextNode(m);
        break;
      case 17:
        getChunk(m);
        break;
      case 18:
        (void)oxAPIModEventDeallocate(h_, m, events_[m]);
        events_.erase(m);
        break;
      case 19:
        create();
        break;
    }
  }

 private:
  void setVector(uint64_t m, const std::string& path) {
    const uint32_t type = input_.u8() % 12;
    const uint32_t count = input_.u8();
    // Exactly the bytes of the elements; none for a type without a size.
    std::vector<uint8_t> elements(std::size_t{count} *
                                  orvex::elementSize(static_cast<OXVectorElementType_enum>(type)));
    const std::string given = input_.take(elements.size());
    if (!given.empty()) std::memcpy(elements.data(), given.data(), given.size());
    uint8_t none = 0;
    (void)oxAPIModSetVector(h_, m, path.c_str(), elements.empty() ? &none : elements.data(), type, count);
  }

  void getString(uint64_t m, const std::string& path) {
    const uint32_t size = input_.u16() % kMaxBuffer + 1;
    std::vector<char> buffer(size, '\x7f');
    uint32_t needed = 0;
    const OXResult_enum result = oxAPIModGetString(h_, m, path.c_str(), buffer.data(), &needed, size);
    if (result == OX_SUCCESS) {
      const void* end = std::memchr(buffer.data(), 0, size);
      OX_FUZZ_CHECK(end != nullptr);
      OX_FUZZ_CHECK(needed == static_cast<const char*>(end) - buffer.data() + 1);
    } else if (result == OX_ERROR_LENGTH) {
      OX_FUZZ_CHECK(needed > size);
    }
  }

  void getWideString(uint64_t m, const std::string& path) {
    const uint32_t size = input_.u16() % kMaxBuffer + 1;
    std::vector<wchar_t> buffer(size, L'\x7f');
    uint32_t needed = 0;
    const OXResult_enum result = oxAPIModGetStringUnicode(h_, m, path.c_str(), buffer.data(), &needed, size);
    if (result == OX_SUCCESS) {
      const wchar_t* end = std::wmemchr(buffer.data(), L'\0', size);
      OX_FUZZ_CHECK(end != nullptr);
      OX_FUZZ_CHECK(needed == end - buffer.data() + 1);
    } else if (result == OX_ERROR_LENGTH) {
      OX_FUZZ_CHECK(needed > size);
    }
  }

  void getVector(uint64_t m, const std::string& path) {
    const uint32_t given = input_.u16() % kMaxBuffer;
    std::vector<uint8_t> buffer(given);
    uint8_t none = 0;
    uint32_t size = given;
    uint32_t type = 0xFFFF;
    uint32_t count = 12345;
    const OXResult_enum result =
        oxAPIModGetVector(h_, m, path.c_str(), buffer.empty() ? &none : buffer.data(), &size, &type, &count);
    if (result == OX_SUCCESS) {
      const uint32_t element = orvex::elementSize(static_cast<OXVectorElementType_enum>(type));
      OX_FUZZ_CHECK(element != 0);
      OX_FUZZ_CHECK(uint64_t{count} * element <= given);
    } else if (result == OX_ERROR_LENGTH) {
      OX_FUZZ_CHECK(count == 0 && size > given);
    }
  }

  void list(uint64_t m, const std::string& path, bool json) {
    const uint32_t size = input_.u16() % kMaxBuffer + 1;
    std::vector<char> buffer(size, '\x7f');
    const uint32_t flags = input_.u8();
    const OXResult_enum result = json ? oxAPIModListNodesJSON(h_, m, path.c_str(), buffer.data(), size, flags)
                                      : oxAPIModListNodes(h_, m, path.c_str(), buffer.data(), size, flags);
    if (result == OX_SUCCESS) OX_FUZZ_CHECK(std::memchr(buffer.data(), 0, size) != nullptr);
  }

  void control(uint64_t m) {
    switch (input_.u8() % 6) {
      case 0:
        (void)oxAPIModExecute(h_, m);
        break;
      case 1:
        (void)oxAPIModTrigger(h_, m);
        break;
      case 2:
        (void)oxAPIModFinish(h_, m);
        break;
      case 3: {
        int64_t finished = -1;
        if (oxAPIModFinished(h_, m, &finished) == OX_SUCCESS) OX_FUZZ_CHECK(finished == 0 || finished == 1);
        break;
      }
      case 4: {
        double progress = -1;
        if (oxAPIModProgress(h_, m, &progress) == OX_SUCCESS) OX_FUZZ_CHECK(progress >= 0 && progress <= 1);
        break;
      }
      case 5:
        // Its events go with it.
        (void)oxAPIModClear(h_, m);
        events_.erase(m);
        break;
    }
  }

  void nextNode(uint64_t m) {
    const uint32_t size = input_.u16() % kMaxBuffer + 1;
    std::vector<char> buffer(size, '\x7f');
    uint32_t type = 0;
    uint64_t chunks = 0;
    const OXResult_enum result = oxAPIModNextNode(h_, m, buffer.data(), size, &type, &chunks);
    if (result == OX_SUCCESS || result == OX_ERROR_LENGTH) {
      OX_FUZZ_CHECK(std::memchr(buffer.data(), 0, size) != nullptr);
    }
  }

  void getChunk(uint64_t m) {
    // Mostly the first chunks; sometimes any index.
    const uint64_t index = input_.flag() ? input_.u64() : input_.u8() % 4;
    OXModuleEvent*& event = events_[m];
    OXModuleEvent* const before = event;
    if (oxAPIModGetChunk(h_, m, index, &event) == OX_SUCCESS) {
      OX_FUZZ_CHECK(event != nullptr);
      OX_FUZZ_CHECK(std::memchr(event->path, 0, sizeof event->path) != nullptr);
    } else {
      OX_FUZZ_CHECK(event == before);
    }
  }

  FuzzInput& input_;
  const OXConnectionHandle h_ = handle();
  std::vector<uint64_t> modules_;
  // The event each module last filled; freed with its module.
  std::map<uint64_t, OXModuleEvent*> events_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  Calls calls(input);
  calls.create();
  for (int i = 0; i < kMaxCalls && input.remaining() > 0; ++i) calls.call(input.u8());
  return 0;
}
