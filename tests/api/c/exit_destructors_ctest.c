/*
** What the library destroys at the end of the process. From the moment an
** exit begins, nothing that a call can still touch may be destroyed, so the
** library registers no destructor for the exit but the few listed below,
** each with the reason it is safe. This program holds the library to that
** list, in two ways that together leave no registration out:
** - It defines __cxa_atexit, through which the C++ runtime registers the
**   destructor of every static object (and atexit() every exit function),
**   and records each call before it hands it on. A child process of its
**   own runs a workload against the simulated server that makes every kind
**   of call: each module name created, executed, read and cleared, saves in
**   every format, a compile for every instrument type, an AWG upload,
**   discovery, logging, MEM files, polls; then it exits with a module
**   running, so that the end of the sessions runs too. At the very end of
**   its exit it writes down the registrations made by the library's code
**   (the DSO handle of liboxAPI.so), which this process maps to the
**   library's symbols (nm): the object destroyed, or the function called.
** - It lists every place in the library's code that registers anything
**   (each call of __cxa_atexit and atexit, from objdump) and requires each
**   to have been passed by the workload (the recorded return addresses; for
**   a tail call, the function it registers), or to lie in a load-time
**   initialiser, all of which ran before main, or to make a static whose
**   one registration the process made elsewhere. The last are copies that
**   optimised code makes of a function-local static's making, inlined into
**   each caller (Boost's XML names, its regular expressions' block cache,
**   its JSON serializer's null value, all made as the library loads): the
**   guard variable that the code tests on its way to the place names the
**   static, and the guard lets one place register it, once. So a static
**   that the workload did not reach still fails the check, with its source
**   line (addr2line), or, where the library has no line table (a Release
**   build), the function that holds it: make it lasting, or reach it here.
**   Guard variables alone would not do: one marks every function-local
**   static made at run time, with or without a destructor, and the statics
**   of a namespace have none.
** A template instantiated inside the library (a header's function-local
** static) registers with the library's handle and counts; what the
** dependencies register from their own objects is theirs.
** The first argument is the build folder, where the server's program is.
*/
#define _GNU_SOURCE

#include "ctest_support.h"
#include "ctest_threads.h"
#include "oxAPI.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The destructors and exit functions that the library may register, each
** proved safe, by the start of the name of the object destroyed (of the
** function called, for an exit function). Most hold because the static is
** made as the library loads (kAtLoad, which the check holds them to): it is
** then destroyed only after the end of the sessions, which registers later,
** as the first handle is made, so what only the sessions' threads reach may
** be destroyed. kOrUnreached also stands for the places in functions of
** that name that the workload does not pass: code of a dependency, compiled
** into the library, that the library never takes. */
enum When { kAnyTime, kAtLoad, kOrUnreached };
struct Allowed {
  const char* name;
  enum When when;
  const char* reason;
};
static const struct Allowed allowed[] = {
    {"std::__ioinit", kAtLoad,
     "one per source that includes <iostream>: it flushes the standard streams, which "
     "are never destroyed"},
    {"orvex::(anonymous namespace)::endLiveSessionsAtExit()", kAnyTime,
     "the end of the live sessions itself"},
    {"orvex::logging::(anonymous namespace)::endLogging()", kAnyTime,
     "closes the log file; a level set or a record after it makes and touches nothing"},
    {"boost::asio::detail::", kAtLoad,
     "Boost.Asio's service ids (empty destructors) and its call stack's thread key; only the sessions' "
     "connections and discovery use Boost.Asio"},
    {"boost::exception_detail::", kAtLoad,
     "what boost::current_exception() gives when it cannot copy an exception for want of memory"},
    {"boost::json::detail::default_resource::instance_", kAtLoad,
     "Boost.JSON's default memory resource: an empty destructor"},
    {"boost::json::serializer::read(", kAnyTime,
     "a null value whose address alone Boost.JSON's serializer takes, as a mark: its destructor does "
     "nothing"},
    {"boost::json::get_null_resource()", kOrUnreached,
     "Boost.JSON's null memory resource, which the library never uses"},
    {"boost::object_cache<", kAtLoad, "Boost.Regex's cache of traits (made at load by utils/text/regex.cpp)"},
    {"boost::cpp_regex_traits<char>::get_catalog_name_inst", kAtLoad,
     "Boost.Regex's catalogue name (made at load by utils/text/regex.cpp)"},
    {"boost::re_detail_500::mem_block_cache::instance()", kAtLoad,
     "Boost.Regex's cache of matcher blocks (made at load by utils/text/regex.cpp)"},
    {"boost::re_detail_500::cpp_regex_traits_implementation<char>::init()", kOrUnreached,
     "used only with a message catalogue set for Boost.Regex, which the library never sets"},
    {"boost::property_tree::xml_parser::", kAtLoad,
     "the XML parser's names of attributes, texts and comments (made at load by "
     "utils/filesystem/xml_file.cpp)"},
};
enum { kAllowed = sizeof allowed / sizeof allowed[0] };

/* --- the record of registrations, made before main as well: no allocation --- */

struct Registration {
  void* function;
  void* object;
  void* dso;
  void* returnAddress;
};
enum { kMaxRegistrations = 1 << 15 };
static struct Registration registrations[kMaxRegistrations];
static _Atomic unsigned registrationCount;
/* The registrations made before main: those of the library's loading. */
static unsigned registeredAtLoad;

typedef int (*CxaAtexit)(void (*)(void*), void*, void*);
static _Atomic(CxaAtexit) nextCxaAtexit;

/* Exported, so that the library's calls bind to this one, the program's
** definitions coming first. */
__attribute__((visibility("default"))) int __cxa_atexit(void (*function)(void*), void* object, void* dso);
int __cxa_atexit(void (*function)(void*), void* object, void* dso) {
  CxaAtexit next = atomic_load(&nextCxaAtexit);
  const unsigned k = atomic_fetch_add(&registrationCount, 1);
  if (k < kMaxRegistrations) {
    void* address = NULL;
    memcpy(&address, &function, sizeof address);
    registrations[k].function = address;
    registrations[k].object = object;
    registrations[k].dso = dso;
    registrations[k].returnAddress = __builtin_return_address(0);
  }
  if (next == NULL) {
    void* found = dlsym(RTLD_NEXT, "__cxa_atexit");
    memcpy(&next, &found, sizeof next);
    atomic_store(&nextCxaAtexit, next);
  }
  return next != NULL ? next(function, object, dso) : -1;
}

/* The library's loaded segments and its file. */
struct Library {
  uintptr_t base;
  uintptr_t begin[16], end[16];
  int segments;
  char path[4096];
};

static int findLibrary(struct dl_phdr_info* info, size_t size, void* data) {
  struct Library* library = data;
  int k;
  (void)size;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "/liboxAPI.so") == NULL) return 0;
  library->base = info->dlpi_addr;
  snprintf(library->path, sizeof library->path, "%s", info->dlpi_name);
  for (k = 0; k < info->dlpi_phnum && library->segments < 16; ++k) {
    if (info->dlpi_phdr[k].p_type != PT_LOAD) continue;
    library->begin[library->segments] = info->dlpi_addr + info->dlpi_phdr[k].p_vaddr;
    library->end[library->segments] = library->begin[library->segments] + info->dlpi_phdr[k].p_memsz;
    ++library->segments;
  }
  return 1;
}

static int inLibrary(const struct Library* library, const void* address) {
  int k;
  for (k = 0; k < library->segments; ++k) {
    if ((uintptr_t)address >= library->begin[k] && (uintptr_t)address < library->end[k]) return 1;
  }
  return 0;
}

/* Writes the library's registrations to the file that the parent named, as
** the last step of the child's exit: the executable's destructors run after
** every exit function and every static destructor (the dynamic linker's end
** was registered before them all). An object outside the library is named
** here, where its address means something. */
static const char* const kRecordVariable = "OX_EXIT_REGISTRATIONS";

/* The demangled name of a symbol of another object, from the C++ runtime
** (which the library brings); the name as it is where that fails. */
static const char* demangled(const char* name, char* buffer, size_t size) {
  typedef char* (*Demangle)(const char*, char*, size_t*, int*);
  Demangle demangle = NULL;
  void* found = dlsym(RTLD_DEFAULT, "__cxa_demangle");
  char* made;
  int status = -1;
  memcpy(&demangle, &found, sizeof demangle);
  made = demangle != NULL ? demangle(name, NULL, NULL, &status) : NULL;
  snprintf(buffer, size, "%s", status == 0 && made != NULL ? made : name);
  free(made);
  return buffer;
}

static const char* foreignName(const void* address, char* buffer, size_t size) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_sname == NULL) return "(not a symbol of a loaded object)";
  return demangled(info.dli_sname, buffer, size);
}

__attribute__((destructor)) static void writeRegistrations(void) {
  static char object[2048], function[2048];
  const char* path = getenv(kRecordVariable);
  struct Library library;
  unsigned k, count = atomic_load(&registrationCount);
  FILE* file;
  if (path == NULL) return;
  memset(&library, 0, sizeof library);
  dl_iterate_phdr(findLibrary, &library);
  file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "library %lx %u %u %s\n", (unsigned long)library.base, count, registeredAtLoad, library.path);
  if (count > kMaxRegistrations) count = kMaxRegistrations;
  /* One line per registration: whether the library's loading made it, the
  ** function's, the object's and the return address's offsets in the
  ** library (0 for what lies outside it, or for no object), then the names
  ** of a function and an object that lie outside it, "-" for none. */
  for (k = 0; k < count; ++k) {
    const struct Registration* r = &registrations[k];
    const int foreignFunction = !inLibrary(&library, r->function);
    const int foreignObject = r->object != NULL && !inLibrary(&library, r->object);
    if (!inLibrary(&library, r->dso)) continue;
    fprintf(file, "%d %lx %lx %lx\t%s\t%s\n", k < registeredAtLoad,
            foreignFunction ? 0ul : (unsigned long)((uintptr_t)r->function - library.base),
            r->object != NULL && !foreignObject ? (unsigned long)((uintptr_t)r->object - library.base) : 0ul,
            (unsigned long)((uintptr_t)r->returnAddress - library.base),
            foreignFunction ? foreignName(r->function, function, sizeof function) : "-",
            foreignObject ? foreignName(r->object, object, sizeof object) : "-");
  }
  fclose(file);
}

/* --- the workload --- */

static const char* const kDevice = "dev8000";
static char folder[256];

static void require(OXResult_enum code, const char* what) {
  if (code == OX_SUCCESS) return;
  fprintf(stderr, "the workload's step failed: %s (0x%X)\n", what, (unsigned)code);
  _exit(50);
}

static void anytimeCalls(void) {
  char text[256], path[320];
  const char* pointer = NULL;
  uint8_t words[64];
  int32_t kind = 0, count = 0;
  uint32_t revision = 0, code;
  OXEvent* event = oxAPIAllocateEventEx();
  OXCompileResult* result = oxAPIAllocateCompileResult();
  FILE* mem;
  oxAPIGetVersion(&pointer);
  oxAPIGetCommitHash(&pointer);
  oxAPIGetRevision(&revision);
  oxAPIListImplementations(text, sizeof text);
  for (code = 0; code <= 0x8020; code += code < 0x10 ? 1 : 0x100) {
    oxAPIGetError((OXResult_enum)code, &pointer, &kind);
    oxAPIGetError((OXResult_enum)(code + 0x4000), &pointer, &kind);
    oxAPIGetError((OXResult_enum)(code | 0x8000), &pointer, &kind);
  }
  (void)oxAPISecondsTimeStamp(210000000u);
  oxAPISetDebugLevel(0);
  oxAPIWriteDebugLog(0, "a trace record of the workload");
  oxAPIWriteDebugLog(6, "a fatal record of the workload");
  /* Only what is fatal from now on: the workload's failures are many. */
  oxAPISetDebugLevel(6);
  snprintf(path, sizeof path, "%s/words.mem", folder);
  mem = fopen(path, "w");
  if (mem == NULL) _exit(51);
  fputs("// a header\n@2\nAB CD /* a block */ 0123456789\n", mem);
  fclose(mem);
  require(ReadMEMFile(path, words, sizeof words, &count), "ReadMEMFile");
  snprintf(path, sizeof path, "%s/bad.mem", folder);
  mem = fopen(path, "w");
  if (mem == NULL) _exit(51);
  fputs("AB zz\n", mem);
  fclose(mem);
  ReadMEMFile(path, words, sizeof words, &count);
  oxAPIDeallocateCompileResult(result);
  oxAPIDeallocateEventEx(event);
}

/* A compile for every instrument type and sequencer the compiler knows, of
** a program that uses waves, registers and the built-ins most types have,
** one that uses deprecated built-ins, and one that does not compile. */
static void compiles(void) {
  struct Type {
    const char* type;
    const char* options;
    const char* arguments;
  };
  static const struct Type types[] = {
      {"VRX", "AWG", ""},
      {"VRXLI", "AWG\nMOD", ""},
      {"VRXAWG", "AWG", ""},
      {"VRXIA", "AWG", ""},
      {"VRXQA", "", ""},
      {"PXAWG4", "", ", \"samplerate\": 2.4e9"},
      {"PXAWG8", "ME", ", \"samplerate\": 2.4e9"},
      {"TRQQA2", "", ""},
      {"TRQQA4", "", ""},
      {"TRQSG4", "", ""},
      {"TRQSG8", "", ""},
      {"TRQQC", "QC6CH", ", \"sequencer\": \"sg\""},
      {"TRQQC", "", ", \"sequencer\": \"qa\""},
  };
  static const char* const programs[] = {
      "const N = 64;\nwave w = gauss(N, N / 2, 8);\nwave z = zeros(N);\nwave j = join(w, z);\n"
      "var n = 0;\nwhile (n < 3) {\n  n += 1;\n  playWave(j);\n  waitWave();\n  setUserReg(0, n);\n}\n"
      "repeat (2) {\n  playWave(1, w);\n}\n",
      "wave w = ones(32);\nvar k = getUser(0);\nsetUser(1, k);\nplayWave(w);\n",
      "var n = 0;\nn = undefinedName + 1;\n",
  };
  char arguments[512];
  size_t t, p;
  OXCompileResult* result = oxAPIAllocateCompileResult();
  for (t = 0; t < sizeof types / sizeof types[0]; ++t) {
    snprintf(arguments, sizeof arguments, "{\"filename\": \"workload.seqc\", \"wavepath\": \"%s\"%s}", folder,
             types[t].arguments);
    for (p = 0; p < sizeof programs / sizeof programs[0]; ++p)
      oxAPICompileSeqC(programs[p], types[t].type, types[t].options, 0, arguments, result);
  }
  oxAPICompileSeqC(programs[0], "PXAWG", NULL, 0, NULL, result);
  oxAPICompileSeqC(programs[0], "VRXLI", NULL, 0, "[]", result);
  oxAPIDeallocateCompileResult(result);
}

static void nodeCalls(OXConnectionHandle h, uint16_t port) {
  static char buffer[1 << 16];
  char path[128];
  const char* id = NULL;
  const char* json = NULL;
  double value = 0, real = 0, imaginary = 0;
  int64_t integer = 0;
  uint32_t length = 0;
  unsigned k;
  OXAPIVersion_enum level;
  OXDemodSample demod;
  OXAuxInSample aux;
  OXDIOSample dio;
  OXEvent* event = oxAPIAllocateEventEx();
  const double vector[4] = {1, 2, 3, 4};
  oxAPIGetConnectionAPILevel(h, &level);
  oxAPIListNodes(h, "/", buffer, sizeof buffer, 3);
  oxAPIListNodesJSON(h, "/dev8000/demods/0", buffer, sizeof buffer, 3);
  oxAPIUpdateDevices(h);
  oxAPISync(h);
  oxAPIEchoDevice(h, kDevice);
  oxAPIGetValueD(h, "/dev8000/oscs/0/freq", &value);
  oxAPIGetValueI(h, "/dev8000/demods/0/order", &integer);
  oxAPIGetComplexData(h, "/dev8000/oscs/0/freq", &real, &imaginary);
  oxAPIGetDemodSample(h, "/dev8000/demods/0/sample", &demod);
  oxAPIGetAuxInSample(h, "/dev8000/auxins/0/sample", &aux);
  oxAPIGetDIOSample(h, "/dev8000/dios/0/input", &dio);
  oxAPIGetValueB(h, "/dev8000/features/devtype", buffer, &length, sizeof buffer);
  oxAPIGetValueString(h, "/dev8000/features/devtype", buffer, &length, sizeof buffer);
  oxAPISetValueD(h, "/dev8000/oscs/0/freq", 100100);
  oxAPISetValueI(h, "/dev8000/demods/0/order", 3);
  oxAPISetComplexData(h, "/dev8000/oscs/0/freq", 100000, 0);
  oxAPISetValueString(h, "/dev8000/features/devtype", "refused");
  oxAPISetValueB(h, "/dev8000/demods/0/order", "\3", 1);
  value = 100000;
  oxAPISyncSetValueD(h, "/dev8000/oscs/0/freq", &value);
  integer = 3;
  oxAPISyncSetValueI(h, "/dev8000/demods/0/order", &integer);
  oxAPIAsyncSetDoubleData(h, "/dev8000/oscs/1/freq", 2e6);
  oxAPIAsyncSetIntegerData(h, "/dev8000/demods/1/order", 3);
  oxAPIAsyncSetString(h, "/dev8000/features/devtype", "refused");
  oxAPISetVector(h, "/dev8000/awgs/0/waveform/waves/0", vector, OX_VECTOR_ELEMENT_DOUBLE, 4);
  oxAPIBeginTransaction(h);
  oxAPITransactionalSetDouble(h, "/dev8000/oscs/2/freq", 3e6);
  oxAPITransactionalSetInt(h, "/dev8000/demods/2/order", 3);
  oxAPIEndTransaction(h);
  oxAPISubscribe(h, "/dev8000/demods/0/sample");
  oxAPISubscribe(h, "/dev8000/auxins/0/sample");
  oxAPISubscribe(h, "/dev8000/scopes/0/wave");
  oxAPISubscribe(h, "/dev8000/imps/0/sample");
  oxAPIGetValueAsPollData(h, "/dev8000/oscs/*/freq");
  for (k = 0; k < 40; ++k) oxAPIPollDataEx(h, event, 20);
  oxAPIUnSubscribe(h, "*");
  oxAPIAsyncSubscribe(h, "/dev8000/demods/1/sample", 7);
  oxAPIAsyncGetValueAsPollData(h, "/dev8000/oscs/0/freq", 8);
  for (k = 0; k < 10; ++k) oxAPIPollDataEx(h, event, 20);
  oxAPIAsyncUnSubscribe(h, "/dev8000/demods/1/sample", 9);
  oxAPIDeallocateEventEx(event);
  /* Discovery: of the server asked by address, and of the network. */
  snprintf(path, sizeof path, "127.0.0.1:%u", (unsigned)port);
  if (oxAPIDiscoveryFind(h, path, &id) == OX_SUCCESS) {
    oxAPIDiscoveryGet(h, id, &json);
    oxAPIDiscoveryGetValueI(h, id, "serverport", &integer);
    oxAPIDiscoveryGetValueS(h, id, "serveraddress", &json);
    oxAPIDiscoveryGetValueS(h, id, "interfaces", &json);
  }
  oxAPIDiscoveryFindAll(h, buffer, sizeof buffer);
  oxAPIDiscoveryGet(h, "dev9999", &json);
  oxAPIGetLastError(h, buffer, sizeof buffer);
}

/* A module's set-up: parameter sets, "TYPE:PATH=VALUE" (i, d or s), and
** the nodes it subscribes. */
struct ModuleRun {
  const char* name;
  const char* sets[10];
  const char* subscriptions[3];
  /* Bit k: a save in file format k (MAT, CSV, ZView, SXM, HDF5). */
  unsigned formats;
};

static const struct ModuleRun modules[] = {
    {"sweep",
     {"s:device=dev8000", "s:gridnode=oscs/0/freq", "d:start=99000", "d:stop=101000", "i:samplecount=3",
      "d:settling/time=0", "d:averaging/tc=0", "d:averaging/time=0", "i:averaging/sample=2"},
     {"/dev8000/demods/0/sample", "/dev8000/imps/0/sample"},
     0x1f},
    {"zoomFFT", {"s:device=dev8000", "s:mode=frequency", "i:bit=8"}, {"/dev8000/demods/0/sample"}, 0x13},
    {"trigger",
     {"s:device=dev8000", "s:0/triggernode=/dev8000/auxins/0/sample.auxin0", "i:0/type=1",
      "d:0/duration=0.05", "i:0/count=2"},
     {"/dev8000/demods/0/sample", "/dev8000/auxins/0/sample"},
     0x13},
    {"record", {"s:device=dev8000", "i:0/type=0", "i:0/count=1"}, {"/dev8000/demods/0/sample"}, 0x01},
    {"pllAdvisor", {"d:pll/targetbw=1000", "i:calculate=1"}, {NULL}, 0x13},
    {"pidAdvisor", {"s:device=dev8000", "i:index=0", "i:calculate=1"}, {NULL}, 0x01},
    {"deviceSettings", {"s:device=dev8000", "s:command=save", "s:filename=settings", "s:path=@"}, {NULL}, 0},
    {"deviceSettings", {"s:device=dev8000", "s:command=read"}, {NULL}, 0},
    {"precompensationAdvisor", {"s:device=dev8000", "i:wave/input/source=0"}, {NULL}, 0x01},
    {"saveEngine", {NULL}, {NULL}, 0},
    {"awgModule", {"s:device=dev8000", "i:index=0"}, {NULL}, 0},
    {"impedanceModule", {"s:device=dev8000", "i:mode=4", "i:calibrate=1"}, {NULL}, 0},
    {"multiDeviceSyncModule", {"s:devices=dev8000,dev8001", "i:group=0", "i:start=1"}, {NULL}, 0},
    {"scopeModule", {"i:mode=1", "i:averager/weight=2"}, {"/dev8000/scopes/0/wave"}, 0x13},
    {"dataAcquisitionModule",
     {"s:device=dev8000", "i:type=0", "i:grid/cols=10", "i:grid/rows=2", "i:grid/mode=4"},
     {"/dev8000/demods/0/sample.r", "/dev8000/demods/0/sample.x", "/dev8000/demods/0/sample.frequency"},
     0x1f},
    {"dataAcquisitionModule",
     {"s:device=dev8000", "i:type=1", "s:triggernode=/dev8000/demods/0/sample.r", "i:grid/cols=8",
      "d:level=0.001", "i:grid/mode=2"},
     {"/dev8000/demods/0/sample.r", "/dev8000/demods/0/sample.y.fft.abs"},
     0x1f},
    {"quantumAnalyzerModule", {"s:device=dev8000"}, {"/dev8000/qas/0/result/data/0/wave"}, 0x11},
};

static void setParameter(OXConnectionHandle h, uint64_t m, const char* set) {
  char path[128];
  const char* equals = strchr(set, '=');
  size_t length;
  if (equals == NULL || set[1] != ':') return;
  length = (size_t)(equals - set - 2);
  if (length >= sizeof path) return;
  memcpy(path, set + 2, length);
  path[length] = '\0';
  if (set[0] == 'i') oxAPIModSetIntegerData(h, m, path, atoll(equals + 1));
  if (set[0] == 'd') oxAPIModSetDoubleData(h, m, path, atof(equals + 1));
  if (set[0] == 's') oxAPIModSetString(h, m, path, strcmp(equals + 1, "@") == 0 ? folder : equals + 1);
}

/* Walks what a read gave: every node's chunks. */
static void readResults(OXConnectionHandle h, uint64_t m) {
  char node[1024];
  uint32_t type = 0;
  uint64_t chunks = 0, k;
  if (oxAPIModRead(h, m, "") != OX_SUCCESS) return;
  while (oxAPIModNextNode(h, m, node, sizeof node, &type, &chunks) == OX_SUCCESS) {
    for (k = 0; k < chunks && k < 4; ++k) {
      OXModuleEvent* event = NULL;
      if (oxAPIModGetChunk(h, m, k, &event) == OX_SUCCESS) oxAPIModEventDeallocate(h, m, event);
    }
  }
}

static void saveIn(OXConnectionHandle h, uint64_t m, int format) {
  int64_t saving = 1;
  char name[32];
  const long until = nowMs() + 20000;
  snprintf(name, sizeof name, "save%d", format);
  oxAPIModSetString(h, m, "save/directory", folder);
  oxAPIModSetIntegerData(h, m, "save/fileformat", format);
  if (oxAPIModSave(h, m, name) != OX_SUCCESS) return;
  while (nowMs() < until && oxAPIModGetInteger(h, m, "save/save", &saving) == OX_SUCCESS && saving != 0)
    pauseMs(5);
}

static void runModule(OXConnectionHandle h, const struct ModuleRun* run) {
  uint64_t m = 0;
  int64_t finished = 0;
  double progress = 0;
  char text[4096];
  uint32_t length = 0;
  long until;
  int k;
  if (oxAPIModCreate(h, &m, run->name) != OX_SUCCESS) {
    fprintf(stderr, "no module %s\n", run->name);
    _exit(52);
  }
  for (k = 0; k < 10 && run->sets[k] != NULL; ++k) setParameter(h, m, run->sets[k]);
  for (k = 0; k < 3 && run->subscriptions[k] != NULL; ++k) oxAPIModSubscribe(h, m, run->subscriptions[k]);
  oxAPIModListNodes(h, m, "*", text, sizeof text, 3);
  oxAPIModListNodesJSON(h, m, "*", text, sizeof text, 3);
  oxAPIModGetString(h, m, "device", text, &length, sizeof text);
  oxAPIModExecute(h, m);
  oxAPIModTrigger(h, m);
  /* Long enough for a short run; the endless ones are finished below. */
  until = nowMs() + 3000;
  while (nowMs() < until && oxAPIModFinished(h, m, &finished) == OX_SUCCESS && !finished) {
    oxAPIModProgress(h, m, &progress);
    pauseMs(20);
  }
  readResults(h, m);
  oxAPIModFinish(h, m);
  readResults(h, m);
  for (k = 0; k < 5; ++k) {
    if (run->formats & (1u << k)) saveIn(h, m, k);
  }
  for (k = 0; k < 3 && run->subscriptions[k] != NULL; ++k) oxAPIModUnSubscribe(h, m, run->subscriptions[k]);
  oxAPIModClear(h, m);
}

/* Compiles and uploads a program with the AWG module. */
static void awgUpload(OXConnectionHandle h) {
  uint64_t m = 0;
  int64_t status = -1;
  const long until = nowMs() + 30000;
  require(oxAPIModCreate(h, &m, "awgModule"), "the AWG module");
  oxAPIModSetString(h, m, "device", kDevice);
  oxAPIModSetIntegerData(h, m, "index", 0);
  oxAPIModSetString(h, m, "directory", folder);
  oxAPIModExecute(h, m);
  oxAPIModSetString(h, m, "compiler/sourcestring", "wave w = gauss(256, 128, 32);\nplayWave(w);\n");
  while (nowMs() < until) {
    if (oxAPIModGetInteger(h, m, "elf/status", &status) != OX_SUCCESS) break;
    if (status == 0 || status == 1) break;
    pauseMs(20);
  }
  oxAPIModSetIntegerData(h, m, "awg/enable", 1);
  oxAPIModClear(h, m);
}

/* A thread that calls on a handle and ends: its end registers the end of
** the sessions anew. */
static void* callingThread(void* handle) {
  double value = 0;
  oxAPIGetValueD((OXConnectionHandle)handle, "/dev8000/oscs/0/freq", &value);
  return NULL;
}

static int removeTree(const char* path) {
  char command[400];
  snprintf(command, sizeof command, "rm -rf '%s'", path);
  return system(command);
}

static int workload(uint16_t port) {
  OXConnectionHandle h = NULL, second = NULL;
  size_t k;
  snprintf(folder, sizeof folder, "/tmp/ox_exit_destructors_XXXXXX");
  if (mkdtemp(folder) == NULL) return 53;
  anytimeCalls();
  compiles();
  require(oxAPIInit(&h), "oxAPIInit");
  require(oxAPIConnectEx(h, "127.0.0.1", port, OX_API_LEVEL_6, NULL), "the connection");
  nodeCalls(h, port);
  {
    pthread_t caller;
    if (pthread_create(&caller, NULL, callingThread, h) != 0 || pthread_join(caller, NULL) != 0) return 54;
  }
  for (k = 0; k < sizeof modules / sizeof modules[0]; ++k) runModule(h, &modules[k]);
  awgUpload(h);
  /* A handle that disconnects and connects again, one destroyed. */
  require(oxAPIDisconnect(h), "oxAPIDisconnect");
  require(oxAPIConnect(h, "127.0.0.1", port), "the connection again");
  require(oxAPIInit(&second), "oxAPIInit");
  oxAPIConnectEx(second, "127.0.0.1", 1, OX_API_LEVEL_6, NULL);
  oxAPIDestroy(second);
  removeTree(folder);
  /* The exit ends a live session with a running module. */
  startEndlessModule(h);
  exit(0);
}

/* --- the check --- */

struct Found {
  int atLoad;
  unsigned long function, object, returnAddress;
  char* foreignFunction;
  char* foreignObject;
  char* objectName;
  char* functionName;
};

enum { kMaxGuards = 4 };
struct Site {
  unsigned long address, returnAddress;
  /* For a tail call, the function it registers, as loaded into the first
  ** argument's register just before (0 when not seen). */
  unsigned long registers;
  int tailCall;
  int atLoad;
  char* function;
  /* The statics whose guard variables the code tests on its way to this
  ** place (see guardsOnTheWay); none when it tests none, or more than
  ** kMaxGuards. */
  char* guarded[kMaxGuards];
  int guards;
};

static char* copyOf(const char* text) {
  const size_t length = strlen(text);
  char* copy = malloc(length + 1);
  if (copy == NULL) _exit(90);
  memcpy(copy, text, length + 1);
  return copy;
}

/* The names that nm gives the symbols that cover the addresses asked for. */
static void nameSymbols(const char* library, struct Found* found, size_t count) {
  static char line[1 << 16];
  char command[4200];
  FILE* nm;
  snprintf(command, sizeof command, "nm -C -S --defined-only '%s'", library);
  nm = popen(command, "r");
  if (nm == NULL) return;
  while (fgets(line, sizeof line, nm) != NULL) {
    unsigned long address = 0, size = 0;
    char kind = 0;
    int used = 0;
    size_t k;
    char* name;
    line[strcspn(line, "\n")] = '\0';
    if (sscanf(line, "%lx %lx %c %n", &address, &size, &kind, &used) < 3 || used == 0) {
      used = 0;
      size = 1;
      if (sscanf(line, "%lx %c %n", &address, &kind, &used) < 2 || used == 0) continue;
    }
    name = line + used;
    if (size == 0) size = 1;
    for (k = 0; k < count; ++k) {
      if (found[k].object != 0 && found[k].objectName == NULL && strchr("bBdDrRgGsSvVu", kind) != NULL &&
          found[k].object >= address && found[k].object < address + size) {
        found[k].objectName = copyOf(name);
      }
      if (found[k].function != 0 && found[k].functionName == NULL && strchr("tTwWi", kind) != NULL &&
          found[k].function >= address && found[k].function < address + size) {
        found[k].functionName = copyOf(name);
      }
    }
  }
  pclose(nm);
}

static int loadTimeInitialiser(const char* function) {
  return strncmp(function, "_GLOBAL__sub_I", 14) == 0 || strncmp(function, "_GLOBAL__I", 10) == 0 ||
         strncmp(function, "__static_initialization_and_destruction", 39) == 0 ||
         strncmp(function, "__cxx_global_var_init", 21) == 0;
}

/* The instructions of one function that tell how the code comes to a
** place: where a block ends for good, where a branch goes, which guard
** variable an instruction reads. */
struct Instruction {
  unsigned long address, target;
  int ends;
  char* guard;
};

static const char kGuardMark[] = "<guard variable for ";

/* The static whose guard variable an instruction names in objdump's note
** ("# ADDRESS <guard variable for NAME>"), or NULL. */
static char* guardOf(const char* instruction) {
  const char* mark = strstr(instruction, kGuardMark);
  const char* name;
  size_t length;
  char* copy;
  if (mark == NULL) return NULL;
  name = mark + sizeof kGuardMark - 1;
  length = strlen(name);
  if (length == 0 || name[length - 1] != '>') return NULL;
  copy = copyOf(name);
  copy[length - 1] = '\0';
  /* An address inside the guard, not the guard itself. */
  if (strstr(copy, "+0x") != NULL) {
    free(copy);
    return NULL;
  }
  return copy;
}

static void addGuard(struct Site* site, const char* name) {
  int k;
  if (site->guards < 0) return;
  for (k = 0; k < site->guards; ++k) {
    if (strcmp(site->guarded[k], name) == 0) return;
  }
  if (site->guards == kMaxGuards) {
    for (k = 0; k < site->guards; ++k) free(site->guarded[k]);
    site->guards = -1;
    return;
  }
  site->guarded[site->guards++] = copyOf(name);
}

/* The statics that a place registers when optimised code has copied a
** function-local static's making into another function (its inlined
** callers; a copy the workload need not pass, since the static was made
** elsewhere first): the block that holds the place runs only when a guard
** variable said the static is not made yet. So the guards are those that
** the block reads itself, and those read just before each branch into it. */
static void guardsOnTheWay(struct Site* site, const struct Instruction* code, size_t length, size_t at) {
  size_t begin = at, k, j;
  while (begin > 0 && !code[begin - 1].ends) --begin;
  for (k = begin; k < at; ++k) {
    if (code[k].guard != NULL) addGuard(site, code[k].guard);
  }
  for (k = 0; k < length; ++k) {
    if (code[k].target < code[begin].address || code[k].target > code[at].address) continue;
    for (j = k >= 6 ? k - 6 : 0; j < k; ++j) {
      if (code[j].guard != NULL) addGuard(site, code[j].guard);
    }
  }
}

/* Every call of __cxa_atexit or atexit in the library's code, and the
** address a call returns to. atexit is the C library's stub, linked into the
** library, that hands on to __cxa_atexit: its callers are the places. */
static size_t findSites(const char* library, struct Site* sites, size_t capacity) {
  static char line[1 << 16];
  static char function[1 << 14];
  char command[4200];
  size_t count = 0, firstOfFunction = 0, length = 0, room = 0, k;
  /* Per site of the function being read: its instruction's index. */
  size_t at[512];
  int pending = -1;
  unsigned long firstArgument = 0;
  struct Instruction* code = NULL;
  FILE* objdump;
  snprintf(command, sizeof command, "objdump -d -C --no-show-raw-insn '%s'", library);
  objdump = popen(command, "r");
  if (objdump == NULL) return 0;
  function[0] = '\0';
  for (;;) {
    char first[32] = "", second[64] = "", third[64] = "";
    unsigned long address = 0;
    int used = 0, isCall, isJump, more = fgets(line, sizeof line, objdump) != NULL;
    size_t size = 0;
    const char* instruction;
    struct Instruction* made;
    if (more) {
      line[strcspn(line, "\n")] = '\0';
      size = strlen(line);
    }
    if (!more ||
        (sscanf(line, "%lx <%n", &address, &used) == 1 && used > 0 && size > 2 && line[size - 1] == ':')) {
      /* The end of a function: the guards on the way to its places. */
      for (k = firstOfFunction; k < count; ++k) {
        if (!sites[k].atLoad && k - firstOfFunction < sizeof at / sizeof at[0])
          guardsOnTheWay(&sites[k], code, length, at[k - firstOfFunction]);
      }
      for (k = 0; k < length; ++k) free(code[k].guard);
      length = 0;
      firstOfFunction = count;
      if (!more) break;
      line[size - 2] = '\0';
      snprintf(function, sizeof function, "%s", line + used);
      pending = -1;
      firstArgument = 0;
      continue;
    }
    if (sscanf(line, " %lx:%n", &address, &used) != 1 || used == 0) continue;
    if (pending >= 0) {
      sites[pending].returnAddress = address;
      pending = -1;
    }
    instruction = line + used;
    /* The mnemonic, after a prefix such as "bnd" or "notrack". */
    sscanf(instruction, "%31s %63s %63s", first, second, third);
    isCall = strncmp(first, "call", 4) == 0 || strncmp(second, "call", 4) == 0;
    isJump = first[0] == 'j' || second[0] == 'j';
    if (length == room) {
      room = room == 0 ? 4096 : 2 * room;
      made = realloc(code, room * sizeof *code);
      if (made == NULL) _exit(90);
      code = made;
    }
    made = &code[length++];
    made->address = address;
    /* "je 64e6a8 <name+0x...>": where a branch goes (0 for one through a
    ** register or memory). */
    made->target = first[0] == 'j' ? strtoul(second, NULL, 16) : isJump ? strtoul(third, NULL, 16) : 0;
    made->ends = strncmp(first, "jmp", 3) == 0 || strncmp(second, "jmp", 3) == 0 ||
                 strncmp(first, "ret", 3) == 0 || strncmp(second, "ret", 3) == 0 || strcmp(first, "ud2") == 0;
    made->guard = guardOf(instruction);
    if (strcmp(first, "lea") == 0 && strstr(second, ",%rdi") != NULL) {
      /* "lea 0x...(%rip),%rdi  # ADDRESS <name>": what a call is about to
      ** be given first. */
      const char* target = strchr(instruction, '#');
      firstArgument = target != NULL ? strtoul(target + 1, NULL, 16) : 0;
      continue;
    }
    if (!isCall && !isJump) continue;
    if (strstr(instruction, "<__cxa_atexit") == NULL && strstr(instruction, "<atexit") == NULL &&
        strstr(instruction, "<on_exit") == NULL) {
      continue;
    }
    size = strlen(function);
    if (strcmp(function, "atexit") == 0 || (size > 4 && strcmp(function + size - 4, "@plt") == 0)) continue;
    if (count == capacity) continue;
    memset(&sites[count], 0, sizeof sites[count]);
    sites[count].address = address;
    sites[count].tailCall = !isCall;
    sites[count].registers = isCall ? 0 : firstArgument;
    sites[count].atLoad = loadTimeInitialiser(function);
    sites[count].function = copyOf(function);
    if (count - firstOfFunction < sizeof at / sizeof at[0]) at[count - firstOfFunction] = length - 1;
    if (isCall) pending = (int)count;
    ++count;
  }
  free(code);
  pclose(objdump);
  return count;
}

/* What is wrong, with the address of the library whose source line tells
** where it is, and the function that holds it where the library has no
** line table (a Release build). */
struct Problem {
  unsigned long address;
  char* text;
  char* line;
  char* function;
};

/* Whether addr2line found no line: "??:0", "??:?", ":?", "file.cpp:?". */
static int noLine(const char* line) {
  const size_t length = strlen(line);
  return strncmp(line, "??", 2) == 0 || (length >= 2 && strcmp(line + length - 2, ":?") == 0) ||
         (length >= 2 && strcmp(line + length - 2, ":0") == 0);
}

/* The source lines and functions of the problems' addresses, from one run
** of addr2line (the function from the symbol table where no debugging
** information is). */
static void findSourceLines(const char* library, struct Problem* problems, size_t count) {
  char line[1 << 14];
  char* command;
  size_t k, length;
  FILE* addr2line;
  if (count == 0) return;
  command = malloc(strlen(library) + 64 + 20 * count);
  if (command == NULL) return;
  length = (size_t)sprintf(command, "addr2line -f -C -e '%s'", library);
  for (k = 0; k < count; ++k) length += (size_t)sprintf(command + length, " 0x%lx", problems[k].address);
  addr2line = popen(command, "r");
  free(command);
  if (addr2line == NULL) return;
  for (k = 0; k < count && fgets(line, sizeof line, addr2line) != NULL; ++k) {
    line[strcspn(line, "\n")] = '\0';
    problems[k].function = copyOf(line);
    if (fgets(line, sizeof line, addr2line) == NULL) break;
    line[strcspn(line, "\n")] = '\0';
    problems[k].line = copyOf(line);
  }
  pclose(addr2line);
}

/* Where a problem is: its source line, or the function that holds it (and
** the file, where addr2line knows that alone). */
static void printProblem(const struct Problem* problem) {
  const char* line = problem->line != NULL ? problem->line : "?";
  const char* function = problem->function;
  int fileLength = (int)strlen(line) - 2, named;
  if (!noLine(line) || function == NULL || strcmp(function, "??") == 0) {
    printf("  %s, at %s\n", problem->text, line);
    return;
  }
  named = strstr(problem->text, function) != NULL;
  if (strncmp(line, "??", 2) == 0 || fileLength < 1) fileLength = 0;
  printf("  %s%s%s (%.*s%sno line table)\n", problem->text, named ? "" : ", in ", named ? "" : function,
         fileLength, line, fileLength > 0 ? ": " : "");
}

/* Whether a place that the workload did not pass makes only statics whose
** one registration the workload's process made elsewhere (and which the
** list of registrations held): a guard variable lets a static be made, and
** so registered, once, whichever of the copies of its making comes first. */
static int madeElsewhere(const struct Site* site, const struct Found* found, size_t count) {
  int k;
  size_t j;
  if (site->guards <= 0) return 0;
  for (k = 0; k < site->guards; ++k) {
    int registered = 0;
    for (j = 0; j < count && !registered; ++j)
      registered = found[j].objectName != NULL && strcmp(found[j].objectName, site->guarded[k]) == 0;
    if (!registered) return 0;
  }
  return 1;
}

/* What a registration destroys or calls, for the list and the report. */
static const char* whatItIs(const struct Found* f) {
  if (f->object != 0) return f->objectName != NULL ? f->objectName : "(an unnamed static of the library)";
  if (strcmp(f->foreignObject, "-") != 0) return f->foreignObject;
  if (f->function != 0)
    return f->functionName != NULL ? f->functionName : "(an unnamed function of the library)";
  return f->foreignFunction;
}

static const char* destroyer(const struct Found* f) {
  if (f->function == 0) return f->foreignFunction;
  return f->functionName != NULL ? f->functionName : "?";
}

static int checkRegistrations(const char* records) {
  static struct Site sites[4096];
  static char line[8192];
  char library[4096] = "";
  struct Found* found = NULL;
  struct Problem* problems = NULL;
  size_t count = 0, capacity = 0, siteCount = 0, problemCount = 0, reached = 0, atLoad = 0, copies = 0,
         unreachedAllowed = 0, k, j;
  unsigned long base = 0;
  unsigned total = 0;
  int used[kAllowed], held = 0;
  FILE* file = fopen(records, "r");
  memset(used, 0, sizeof used);
  if (file == NULL) {
    fprintf(stderr, "the workload wrote no registrations\n");
    return 0;
  }
  while (fgets(line, sizeof line, file) != NULL) {
    struct Found f;
    char* names;
    char* tab;
    int consumed = 0;
    line[strcspn(line, "\n")] = '\0';
    if (strncmp(line, "library ", 8) == 0) {
      if (sscanf(line + 8, "%lx %u %*u %n", &base, &total, &consumed) >= 2 && consumed > 0)
        snprintf(library, sizeof library, "%s", line + 8 + consumed);
      continue;
    }
    memset(&f, 0, sizeof f);
    names = strchr(line, '\t');
    if (names == NULL ||
        sscanf(line, "%d %lx %lx %lx", &f.atLoad, &f.function, &f.object, &f.returnAddress) < 4) {
      continue;
    }
    tab = strchr(names + 1, '\t');
    if (tab == NULL) continue;
    *tab = '\0';
    f.foreignFunction = copyOf(names + 1);
    f.foreignObject = copyOf(tab + 1);
    if (count == capacity) {
      struct Found* more = realloc(found, (capacity == 0 ? 256 : 2 * capacity) * sizeof *found);
      if (more == NULL) _exit(90);
      found = more;
      capacity = capacity == 0 ? 256 : 2 * capacity;
    }
    found[count++] = f;
  }
  fclose(file);
  if (library[0] == '\0') {
    fprintf(stderr, "the workload did not find liboxAPI.so among its objects\n");
    goto done;
  }
  if (total > kMaxRegistrations) {
    fprintf(stderr, "%u registrations, more than the %d this program records\n", total, kMaxRegistrations);
    goto done;
  }
  nameSymbols(library, found, count);
  siteCount = findSites(library, sites, sizeof sites / sizeof sites[0]);
  if (siteCount == 0 || siteCount == sizeof sites / sizeof sites[0]) {
    fprintf(stderr, "objdump found %zu places that register in the library\n", siteCount);
    goto done;
  }
  problems = calloc(count + siteCount, sizeof *problems);
  if (problems == NULL) _exit(90);
  for (k = 0; k < count; ++k) {
    const char* name = whatItIs(&found[k]);
    int entry = -1;
    for (j = 0; j < kAllowed; ++j) {
      if (strncmp(name, allowed[j].name, strlen(allowed[j].name)) == 0) entry = (int)j;
    }
    if (entry >= 0 && (allowed[entry].when != kAtLoad || found[k].atLoad)) {
      ++used[entry];
      continue;
    }
    snprintf(
        line, sizeof line, "NOT ALLOWED: %s%s (destroyed by %s)%s",
        found[k].object != 0 ? "" : "the call of ", name, destroyer(&found[k]),
        entry >= 0 ? ", made after the library loaded: it is destroyed before the end of the sessions" : "");
    /* The call, just before the address it returns to. */
    problems[problemCount].address = found[k].returnAddress - 1;
    problems[problemCount++].text = copyOf(line);
  }
  for (k = 0; k < siteCount; ++k) {
    int passed = 0;
    /* A tail call returns to its caller's caller: it was passed when the
    ** function that it registers was registered. */
    for (j = 0; j < count && !passed; ++j) {
      passed = sites[k].tailCall ? sites[k].registers != 0 && found[j].function == sites[k].registers
                                 : found[j].returnAddress == sites[k].returnAddress;
    }
    for (j = 0; j < kAllowed && !passed; ++j) {
      if (allowed[j].when == kOrUnreached &&
          strncmp(sites[k].function, allowed[j].name, strlen(allowed[j].name)) == 0) {
        ++used[j];
        ++unreachedAllowed;
        passed = 2;
      }
    }
    if (passed == 1) {
      ++reached;
    } else if (passed == 2) {
      continue;
    } else if (sites[k].atLoad) {
      ++atLoad;
    } else if (madeElsewhere(&sites[k], found, count)) {
      ++copies;
    } else {
      snprintf(line, sizeof line, "NOT REACHED: the registration in %s%s", sites[k].function,
               sites[k].tailCall ? " (a tail call, whose registered function was not seen)" : "");
      problems[problemCount].address = sites[k].address;
      problems[problemCount++].text = copyOf(line);
    }
  }
  findSourceLines(library, problems, problemCount);
  printf("%u registrations in the workload's process, %zu by the library's code:\n", total, count);
  for (j = 0; j < kAllowed; ++j)
    printf("  allowed, %d time(s): %s... (%s)\n", used[j], allowed[j].name, allowed[j].reason);
  for (k = 0; k < problemCount; ++k) printProblem(&problems[k]);
  printf(
      "%zu places in the library's code register: %zu passed by the workload, %zu in load-time "
      "initialisers (which all ran), %zu copies of the making of statics registered elsewhere, %zu allowed "
      "where not reached, %zu none of these\n",
      siteCount, reached, atLoad, copies, unreachedAllowed,
      siteCount - reached - atLoad - copies - unreachedAllowed);
  fflush(stdout);
  held = problemCount == 0;
done:
  for (k = 0; k < count; ++k) {
    free(found[k].foreignFunction);
    free(found[k].foreignObject);
    free(found[k].objectName);
    free(found[k].functionName);
  }
  free(found);
  for (k = 0; k < problemCount; ++k) {
    free(problems[k].text);
    free(problems[k].line);
    free(problems[k].function);
  }
  free(problems);
  for (k = 0; k < siteCount; ++k) {
    free(sites[k].function);
    for (j = 0; j < (size_t)(sites[k].guards > 0 ? sites[k].guards : 0); ++j) free(sites[k].guarded[j]);
  }
  return held;
}

static int scenario(const char* name, uint16_t port) {
  /* A workload that does not end is a failure too. */
  alarm(600);
  if (strcmp(name, "workload") == 0) return workload(port);
  return 2;
}

int main(int argc, char** argv) {
  char program[4096], self[4096], records[64];
  char* args[] = {NULL, (char*)"--device", (char*)"dev8000", (char*)"--device", (char*)"dev8001", NULL};
  uint16_t port = 0;
  int status = 0, ran, started;
  pid_t peer;
  registeredAtLoad = atomic_load(&registrationCount);
  started = scenarioOrPrograms(argc, argv, scenario, self, sizeof self, program, sizeof program);
  if (started >= 0) return started;
  args[0] = program;
  snprintf(records, sizeof records, "/tmp/ox_exit_registrations_XXXXXX");
  status = mkstemp(records);
  if (status < 0) return 1;
  close(status);
  peer = startPeer(program, args, &port);
  if (peer < 0) {
    fprintf(stderr, "could not start the simulated server %s\n", program);
    return 1;
  }
  setenv(kRecordVariable, records, 1);
  ran = runScenario(self, port, "workload", 0);
  unsetenv(kRecordVariable);
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  CHECK(ran);
  CHECK(checkRegistrations(records));
  unlink(records);
  return failures == 0 ? 0 : 1;
}
