#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <limits>
#include <utility>

namespace orvex::awg {
namespace {

// The sequencer's I/O addresses that the builders load from and store to.
constexpr uint32_t kIoAddress = 32;
constexpr uint32_t kSdiAddress = 33;
constexpr uint32_t kTriggerAddress = 34;
constexpr uint32_t kZeroStoreBase = 64;
constexpr uint32_t kSyncFlagFirst = 68;
constexpr uint32_t kSyncFlagOther = 69;
constexpr uint32_t kMapFirstAddress = 98;
constexpr uint32_t kMapSecondAddress = 99;
constexpr uint32_t kCounterBase = 100;
constexpr uint32_t kZeroStoreAt110 = 110;

// The trigger masks that the cores of a multi-core program wait on in turn.
constexpr int32_t kSyncTriggerMaskLow = 0x400000;
constexpr int32_t kSyncTriggerMaskHigh = 0x800000;

// One short of the 20-bit signed range at each end: the widest constant
// that one immediate word carries.
bool fitsOneWord(int32_t v) { return static_cast<uint32_t>(v) + 0x7FFFFu <= 0xFFFFDu; }

void check(int32_t reg, const std::string& name) {
  if (reg == -1) OX_THROW(ResourcesException(formatMessage(0, name)));
}

void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& more) {
  for (auto& entry : more) list.push_back(std::move(entry));
}

}  // namespace

AsmCommands::AsmCommands(uint32_t deviceType, WarningCallback warningCallback)
    : impl_(makeAsmCommandsImpl(deviceType)), warningCallback_(std::move(warningCallback)) {}

AsmEntry AsmCommands::entry(Assembler&& record) const { return makeAsmEntry(std::move(record), line_); }

AsmEntry AsmCommands::prf(int32_t r1, int32_t r2, uint32_t v) const {
  check(r1, "PRF");
  check(r2, "PRF");
  return entry(Assembler(op::prf).withB(r1).withC(r2).withValue(v));
}

AsmEntry AsmCommands::wprf() const { return entry(Assembler(op::wprf)); }
AsmEntry AsmCommands::wwvfq() const { return entry(Assembler(op::wwvfq)); }
AsmEntry AsmCommands::wwvf() const { return entry(Assembler(op::wwvf)); }
AsmEntry AsmCommands::cwvf(uint32_t v) const { return entry(Assembler(op::cwvf).withValue(v)); }
AsmEntry AsmCommands::cwvfr(int32_t r) const { return entry(Assembler(op::cwvfr).withC(r)); }

AsmEntry AsmCommands::brnz(int32_t r, const std::string& target, bool keep) const {
  check(r, "BRNZ");
  return makeAsmEntry(Assembler(op::brnz).withC(r).withLabel(target), line_, keep);
}

AsmEntry AsmCommands::brgz(int32_t r, const std::string& target, bool keep) const {
  check(r, "BRGZ");
  return makeAsmEntry(Assembler(op::brgz).withC(r).withLabel(target), line_, keep);
}

AsmEntry AsmCommands::registerOp(uint32_t opcode, int32_t r1, int32_t r2) const {
  check(r1, mnemonicOf(opcode));
  check(r2, mnemonicOf(opcode));
  return entry(Assembler(opcode).withB(r1).withC(r2));
}

AsmEntry AsmCommands::addr(int32_t r1, int32_t r2) const { return registerOp(op::addr, r1, r2); }
AsmEntry AsmCommands::subr(int32_t r1, int32_t r2) const { return registerOp(op::subr, r1, r2); }
AsmEntry AsmCommands::andr(int32_t r1, int32_t r2) const { return registerOp(op::andr, r1, r2); }
AsmEntry AsmCommands::orr(int32_t r1, int32_t r2) const { return registerOp(op::orr, r1, r2); }

AsmEntry AsmCommands::immediateWord(uint32_t opcode, int32_t rd, int32_t rs, uint32_t v) const {
  check(rd, mnemonicOf(opcode));
  check(rs, mnemonicOf(opcode));
  return entry(Assembler(opcode).withA(rd).withC(rs).withValue(v));
}

AsmEntry AsmCommands::loadFrom(int32_t rd, uint32_t address, const char* name) const {
  check(rd, name);
  return entry(Assembler(op::ld).withA(rd).withValue(address));
}

AsmEntry AsmCommands::storeTo(int32_t rs, uint32_t address, const char* name) const {
  check(rs, name);
  return entry(Assembler(op::st).withC(rs).withValue(address));
}

AsmEntry AsmCommands::ld(int32_t rd, uint32_t address) const { return loadFrom(rd, address, "LD"); }
AsmEntry AsmCommands::st(int32_t rs, uint32_t address) const { return storeTo(rs, address, "ST"); }
AsmEntry AsmCommands::ldio(int32_t rd) const { return loadFrom(rd, kIoAddress, "LDIO"); }
AsmEntry AsmCommands::sdio(int32_t rs) const { return storeTo(rs, kIoAddress, "SDIO"); }
AsmEntry AsmCommands::luser(int32_t rd, uint32_t address) const { return loadFrom(rd, address, "LUSER"); }
AsmEntry AsmCommands::suser(int32_t rs, uint32_t address) const { return storeTo(rs, address, "SUSER"); }
AsmEntry AsmCommands::ltrig(int32_t rd) const { return loadFrom(rd, kTriggerAddress, "LTRIG"); }
AsmEntry AsmCommands::strig(int32_t rs) const { return storeTo(rs, kTriggerAddress, "STRIG"); }
AsmEntry AsmCommands::sdi(int32_t rs) const { return storeTo(rs, kSdiAddress, "SDI"); }

AsmEntry AsmCommands::lcnt(int32_t rd, uint32_t counter) const {
  return loadFrom(rd, kCounterBase + counter, "LCNT");
}

AsmEntry AsmCommands::wtrig(int32_t r1, int32_t r2) const {
  check(r1, "WTRIG");
  check(r2, "WTRIG");
  return entry(Assembler(op::wtrig).withB(r1).withC(r2));
}

AsmEntry AsmCommands::wtrigi(uint32_t v) const { return entry(Assembler(op::wtrigi).withValue(v)); }
AsmEntry AsmCommands::trap() const { return entry(Assembler(op::trap)); }
AsmEntry AsmCommands::end() const { return entry(Assembler(op::end)); }
AsmEntry AsmCommands::nop() const { return entry(Assembler(op::nop)); }

AsmEntry AsmCommands::clearRegister(int32_t r) const {
  return entry(Assembler(op::addi).withA(r).withC(0).withValue(0));
}

AsmEntry AsmCommands::setRegisterOne(int32_t r) const {
  return entry(Assembler(op::addi).withA(r).withC(0).withValue(1));
}

AsmEntry AsmCommands::stZero(uint32_t n) const { return storeTo(0, kZeroStoreBase + n, "ST"); }
AsmEntry AsmCommands::stZeroAt110() const { return storeTo(0, kZeroStoreAt110, "ST"); }

AsmEntry AsmCommands::label(const std::string& name) const {
  return makeAsmEntry(Assembler(op::labelRecord).withLabel(name), 0);
}

AsmEntry AsmCommands::message(const std::string& text, bool isError) const {
  return makeAsmEntry(Assembler(op::messageRecord).withLabel((isError ? "e" : "i") + text), 0);
}

AsmEntry AsmCommands::wvf(int32_t r1, int32_t r2, uint32_t v) const {
  check(r1, "WVF");
  return impl_->wvf(r1, r2, v, line_);
}

AsmEntry AsmCommands::wvfi(int32_t r1, int32_t r2, uint32_t v) const {
  check(r1, "WVFI");
  return impl_->wvfi(r1, r2, v, line_);
}

AsmEntry AsmCommands::wvfs(int32_t selector, int32_t r, uint32_t v) const {
  // The selector lands in a one-bit field of the word.
  if (selector >= 2) OX_THROW(ResourcesException(formatMessage(5, "WVFS", 1)));
  return impl_->wvfs(selector, r < 0 ? 0 : r, v, line_);
}

AsmEntry AsmCommands::wvft(int32_t r, uint32_t v) const { return impl_->wvft(r, v, line_); }

AsmEntry AsmCommands::brz(int32_t r, const std::string& target, bool keep) const {
  check(r, "BRZ");
  return impl_->brz(r, target, keep, line_);
}

AsmEntry AsmCommands::jmp(const std::string& target, bool keep) const {
  return impl_->brz(0, target, keep, line_);
}

AsmEntry AsmCommands::ssl(int32_t r) const {
  check(r, "SSL");
  return impl_->ssl(r, line_);
}

AsmEntry AsmCommands::ssr(int32_t r) const {
  check(r, "SSR");
  return impl_->ssr(r, line_);
}

AsmEntry AsmCommands::ldiotrig(int32_t r) const {
  check(r, "LDIOTRIG");
  return impl_->ldiotrig(r, line_);
}

AsmCommands::AsmList AsmCommands::immediateOp(uint32_t opcode, int32_t rd, int32_t rs, int32_t v) const {
  check(rd, mnemonicOf(opcode));
  check(rs, mnemonicOf(opcode));
  AsmList list;
  if (fitsOneWord(v)) {
    list.push_back(immediateWord(opcode, rd, rs, static_cast<uint32_t>(v)));
    return list;
  }
  const uint32_t low = static_cast<uint32_t>(v) & 0xFFFu;
  const uint32_t high = static_cast<uint32_t>(v) >> 12;
  if (opcode == op::addi) {
    list.push_back(immediateWord(op::addi, rd, rs, low));
    list.push_back(immediateWord(op::addiu, rd, rd, high));
    return list;
  }
  uint32_t combine = 0;
  switch (opcode) {
    case op::andi:
      combine = op::andr;
      break;
    case op::ori:
      combine = op::orr;
      break;
    case op::xnori:
      combine = op::xnorr;
      break;
    default:
      OX_THROW(ResourcesException(formatMessage(210, mnemonicOf(opcode))));
  }
  // The constant is built in rd, which would overwrite rs before it is read
  // when both are the same register; then it is built in a fresh one.
  const int32_t constant = rd == rs ? newRegister() : rd;
  list.push_back(immediateWord(op::addi, constant, 0, low));
  list.push_back(immediateWord(op::addiu, constant, constant, high));
  list.push_back(registerOp(combine, rd, constant == rd ? rs : constant));
  return list;
}

AsmCommands::AsmList AsmCommands::addi(int32_t rd, int32_t rs, int32_t v) const {
  return immediateOp(op::addi, rd, rs, v);
}

AsmCommands::AsmList AsmCommands::andi(int32_t rd, int32_t rs, int32_t v) const {
  return immediateOp(op::andi, rd, rs, v);
}

AsmCommands::AsmList AsmCommands::xnori(int32_t rd, int32_t rs, int32_t v) const {
  return immediateOp(op::xnori, rd, rs, v);
}

AsmCommands::AsmList AsmCommands::addi(int32_t rd, int32_t rs, const Value& value) const {
  return immediateOp(op::addi, rd, rs, toImmediate(value));
}

AsmCommands::AsmList AsmCommands::andi(int32_t rd, int32_t rs, const Value& value) const {
  return immediateOp(op::andi, rd, rs, toImmediate(value));
}

AsmCommands::AsmList AsmCommands::ori(int32_t rd, int32_t rs, const Value& value) const {
  return immediateOp(op::ori, rd, rs, toImmediate(value));
}

AsmCommands::AsmList AsmCommands::smap(int32_t ra, int32_t rb, uint32_t v) const {
  check(ra, "SMAP");
  check(rb, "SMAP");
  AsmList list = addi(ra, 0, static_cast<int32_t>(v));
  list.push_back(st(ra, kMapFirstAddress));
  list.push_back(st(rb, kMapSecondAddress));
  return list;
}

AsmCommands::AsmList AsmCommands::clearSyncFlags() const {
  AsmList list;
  list.push_back(st(0, kSyncFlagFirst));
  list.push_back(st(0, kSyncFlagOther));
  return list;
}

AsmCommands::AsmList AsmCommands::coreSyncHandshake(int32_t ra, int32_t rb, bool first) const {
  AsmList list = addi(rb, 0, kSyncTriggerMaskLow);
  if (first) {
    append(list, addi(ra, 0, 1));
    list.push_back(suser(ra, kSyncFlagFirst));
    append(list, addi(ra, 0, kSyncTriggerMaskHigh));
    list.push_back(wtrig(ra, ra));
    list.push_back(st(0, kSyncFlagFirst));
    list.push_back(wtrig(rb, rb));
    list.push_back(st(0, kSyncFlagFirst));
  } else {
    append(list, addi(ra, 0, kSyncTriggerMaskHigh));
    list.push_back(wtrig(ra, ra));
    append(list, addi(ra, 0, 1));
    list.push_back(suser(ra, kSyncFlagOther));
    list.push_back(wtrig(rb, rb));
    list.push_back(st(0, kSyncFlagOther));
  }
  return list;
}

int32_t AsmCommands::toImmediate(const Value& value) const {
  try {
    return value.toInt();
  } catch (const boost::numeric::positive_overflow&) {
    warningCallback_(formatMessage(5, value.toDouble(), 32));
    return std::numeric_limits<int32_t>::max();
  } catch (const boost::numeric::negative_overflow&) {
    warningCallback_(formatMessage(5, value.toDouble(), 32));
    return std::numeric_limits<int32_t>::min();
  }
}

}  // namespace orvex::awg
