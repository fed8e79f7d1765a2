#include "oxAWG/oxAWGCompilerLib/AsmCommandsImpl.hpp"

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

namespace orvex::awg {
namespace {

// The sequencer's I/O address of the trigger inputs, per generation.
constexpr uint32_t kVestraTriggerInput = 96;
constexpr uint32_t kBelmarTriggerInput = 104;

[[noreturn]] void refuseOpcode(const char* name) { OX_THROW(ResourcesException(formatMessage(11, name))); }

AsmEntry plain(uint32_t opcode, uint32_t line) { return makeAsmEntry(Assembler(opcode), line); }

AsmEntry regBC(uint32_t opcode, int32_t b, int32_t c, uint32_t line) {
  return makeAsmEntry(Assembler(opcode).withB(b).withC(c), line);
}

AsmEntry regBCValue(uint32_t opcode, int32_t b, int32_t c, uint32_t v, uint32_t line) {
  return makeAsmEntry(Assembler(opcode).withB(b).withC(c).withValue(v), line);
}

AsmEntry regCValue(uint32_t opcode, int32_t c, uint32_t v, uint32_t line) {
  return makeAsmEntry(Assembler(opcode).withC(c).withValue(v), line);
}

AsmEntry branch(uint32_t opcode, int32_t c, const std::string& label, bool keep, uint32_t line) {
  return makeAsmEntry(Assembler(opcode).withC(c).withLabel(label), line, keep);
}

AsmEntry load(int32_t a, uint32_t address, uint32_t line) {
  return makeAsmEntry(Assembler(op::ld).withA(a).withValue(address), line);
}

}  // namespace

AsmEntry AsmCommandsImplVestra::wwvfq(uint32_t) const { refuseOpcode("WWVFQ"); }

AsmEntry AsmCommandsImplVestra::wprf(uint32_t line) const { return plain(op::wprf, line); }

AsmEntry AsmCommandsImplVestra::wvf(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const {
  return regBCValue(op::wvf, r1, r2, v, line);
}

AsmEntry AsmCommandsImplVestra::wvfi(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const {
  if (r2 != 0) OX_THROW(ResourcesException(formatMessage(0, "WVFI")));
  return regBCValue(op::wvfi, r1, 0, v, line);
}

AsmEntry AsmCommandsImplVestra::wvfs(int32_t, int32_t, uint32_t, uint32_t) const { refuseOpcode("WVFS"); }

AsmEntry AsmCommandsImplVestra::wvft(int32_t, uint32_t, uint32_t) const { refuseOpcode("WVFT"); }

AsmEntry AsmCommandsImplVestra::brz(int32_t r, const std::string& label, bool keep, uint32_t line) const {
  return branch(op::brz, r, label, keep, line);
}

AsmEntry AsmCommandsImplVestra::ssl(int32_t r, uint32_t line) const { return regBC(op::ssl, r, r, line); }

AsmEntry AsmCommandsImplVestra::ssr(int32_t r, uint32_t line) const { return regBC(op::ssr, r, r, line); }

AsmEntry AsmCommandsImplVestra::ldiotrig(int32_t r, uint32_t line) const {
  return load(r, kVestraTriggerInput, line);
}

AsmEntry AsmCommandsImplBelmar::wwvfq(uint32_t line) const { return plain(op::wwvfq, line); }

// Belmar has no wait-for-prefetch instruction; callers still get an entry
// (without instruction) so that the lists they build keep their shape.
AsmEntry AsmCommandsImplBelmar::wprf(uint32_t line) const { return plain(op::noInstruction, line); }

AsmEntry AsmCommandsImplBelmar::wvf(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const {
  if (r2 == 0) return regCValue(op::wvfe, r1, v, line);
  return regBCValue(op::wvf, r1, r2, v, line);
}

AsmEntry AsmCommandsImplBelmar::wvfi(int32_t, int32_t, uint32_t, uint32_t) const { refuseOpcode("WVFI"); }

AsmEntry AsmCommandsImplBelmar::wvfs(int32_t selector, int32_t r, uint32_t v, uint32_t line) const {
  Assembler record = Assembler(op::wvfs).withC(r).withValue(v);
  record.prefixValues = {selector != 0 ? 1 : 0};
  return makeAsmEntry(std::move(record), line);
}

AsmEntry AsmCommandsImplBelmar::wvft(int32_t r, uint32_t v, uint32_t line) const {
  return regCValue(op::wvfet, r, v, line);
}

AsmEntry AsmCommandsImplBelmar::brz(int32_t r, const std::string& label, bool keep, uint32_t line) const {
  if (r == 0) return branch(op::jmp, -1, label, keep, line);
  return branch(op::brz, r, label, keep, line);
}

AsmEntry AsmCommandsImplBelmar::ssl(int32_t r, uint32_t line) const { return regBC(op::ssl, r, 0, line); }

AsmEntry AsmCommandsImplBelmar::ssr(int32_t r, uint32_t line) const { return regBC(op::ssr, r, 0, line); }

AsmEntry AsmCommandsImplBelmar::ldiotrig(int32_t r, uint32_t line) const {
  return load(r, kBelmarTriggerInput, line);
}

std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(uint32_t deviceType) {
  switch (deviceType) {
    case ePXAWG:
    case eTRQQA:
    case eTRQSG:
    case eTRQQC_SG:
      return std::make_unique<AsmCommandsImplBelmar>();
    default:
      return std::make_unique<AsmCommandsImplVestra>();
  }
}

}  // namespace orvex::awg
