#pragma once
// The one place where instruction-list entries are made. Each builder
// checks its register operands, fills one record and stamps it with the
// next asm id and the current source line; a few return a short list that
// together does one thing. Builders that throw leave the caller's list as
// it was (they may have used asm ids).

#include "oxAWG/oxAWGCompilerLib/AsmCommandsImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class AsmCommands {
 public:
  using WarningCallback = std::function<void(const std::string&)>;
  using AsmList = std::vector<AsmEntry>;

  AsmCommands(uint32_t deviceType, WarningCallback warningCallback);

  // Source line that the next entries carry.
  void setLine(uint32_t line) { line_ = line; }
  uint32_t line() const { return line_; }
  const AsmCommandsImpl& impl() const { return *impl_; }

  AsmEntry prf(int32_t r1, int32_t r2, uint32_t v) const;
  AsmEntry wprf() const;
  AsmEntry wwvfq() const;
  AsmEntry wwvf() const;
  AsmEntry cwvf(uint32_t v) const;
  AsmEntry cwvfr(int32_t r) const;
  AsmEntry brnz(int32_t r, const std::string& label, bool keep = false) const;
  AsmEntry brgz(int32_t r, const std::string& label, bool keep = false) const;
  // Two-operand form: r1 becomes r1 op r2.
  AsmEntry registerOp(uint32_t opcode, int32_t r1, int32_t r2) const;
  AsmEntry addr(int32_t r1, int32_t r2) const;
  AsmEntry subr(int32_t r1, int32_t r2) const;
  AsmEntry andr(int32_t r1, int32_t r2) const;
  AsmEntry orr(int32_t r1, int32_t r2) const;
  // rd = rs op v in one word, whatever the size of v.
  AsmEntry immediateWord(uint32_t opcode, int32_t rd, int32_t rs, uint32_t v) const;
  AsmEntry ld(int32_t rd, uint32_t address) const;
  AsmEntry st(int32_t rs, uint32_t address) const;
  AsmEntry ldio(int32_t rd) const;
  AsmEntry sdio(int32_t rs) const;
  AsmEntry luser(int32_t rd, uint32_t address) const;
  AsmEntry suser(int32_t rs, uint32_t address) const;
  AsmEntry ltrig(int32_t rd) const;
  AsmEntry strig(int32_t rs) const;
  AsmEntry sdi(int32_t rs) const;
  AsmEntry lcnt(int32_t rd, uint32_t counter) const;
  AsmEntry wtrig(int32_t r1, int32_t r2) const;
  AsmEntry wtrigi(uint32_t v) const;
  AsmEntry trap() const;
  AsmEntry end() const;
  AsmEntry nop() const;
  AsmEntry clearRegister(int32_t r) const;
  AsmEntry setRegisterOne(int32_t r) const;
  AsmEntry stZero(uint32_t n) const;
  AsmEntry stZeroAt110() const;
  // Label definitions and messages carry line 0.
  AsmEntry label(const std::string& name) const;
  AsmEntry message(const std::string& text, bool isError) const;

  // Generation-specific forms.
  AsmEntry wvf(int32_t r1, int32_t r2, uint32_t v) const;
  AsmEntry wvfi(int32_t r1, int32_t r2, uint32_t v) const;
  // A negative register becomes R0; a selector of 2 or more is refused.
  AsmEntry wvfs(int32_t selector, int32_t r, uint32_t v) const;
  AsmEntry wvft(int32_t r, uint32_t v) const;
  AsmEntry brz(int32_t r, const std::string& label, bool keep = false) const;
  // An always-taken branch.
  AsmEntry jmp(const std::string& label, bool keep = false) const;
  AsmEntry ssl(int32_t r) const;
  AsmEntry ssr(int32_t r) const;
  AsmEntry ldiotrig(int32_t r) const;

  // rd = rs op v. A v outside [-524287, 524286] is built in two steps, the
  // low 12 bits and then the high 20; for and, or and xnor the constant is
  // built in a register first and combined with rs.
  AsmList immediateOp(uint32_t opcode, int32_t rd, int32_t rs, int32_t v) const;
  AsmList addi(int32_t rd, int32_t rs, int32_t v) const;
  AsmList andi(int32_t rd, int32_t rs, int32_t v) const;
  AsmList xnori(int32_t rd, int32_t rs, int32_t v) const;
  AsmList addi(int32_t rd, int32_t rs, const Value& value) const;
  AsmList andi(int32_t rd, int32_t rs, const Value& value) const;
  AsmList ori(int32_t rd, int32_t rs, const Value& value) const;
  // ra receives v before it is stored; its old value is lost.
  AsmList smap(int32_t ra, int32_t rb, uint32_t v) const;
  AsmList clearSyncFlags() const;
  // The handshake that lines up the cores of a Vestra multi-core program.
  AsmList coreSyncHandshake(int32_t ra, int32_t rb, bool first) const;

  // Placeholders: entries without an instruction that carry a new prefetch
  // node with the entry's asm id. The planner decides later what goes there.
  AsmEntry loadPlaceholder() const;
  AsmEntry branchPlaceholder() const;
  AsmEntry loopPlaceholder() const;
  AsmEntry setvarPlaceholder(int32_t reg) const;
  AsmEntry ratePlaceholder(int32_t rateDivider) const;
  AsmEntry lockPlaceholder(const WaveformPtr& waveform) const;
  AsmEntry unlockPlaceholder(const WaveformPtr& waveform) const;
  AsmEntry syncPlaceholder() const;
  AsmEntry wtrigPlaceholder(uint32_t value) const;
  AsmEntry dummyPlayPlaceholder() const;
  AsmEntry setPrecompPlaceholder(int32_t flags) const;
  AsmEntry plainLoadPlaceholder(const WaveformPtr& waveform, int32_t reg, uint32_t lengthOverride) const;
  // The waveform may be null (a play of silence). The first play of a
  // waveform that has no wave index yet gives it its play word.
  AsmEntry playPlaceholder(const WaveformPtr& waveform, bool secondChannel, bool flagA, bool flagB,
                           int32_t rate, uint32_t waveField, bool highMask, int32_t reg,
                           uint32_t lengthOverride, int32_t lengthRegister, uint32_t modeBits) const;
  AsmEntry tablePlaceholder(int32_t tableIndex, const WaveformPtr& waveform, bool secondChannel, bool flagA,
                            int32_t rate, uint32_t waveField, bool highMask, int32_t reg,
                            uint32_t lengthOverride) const;
  PlaySettings makePlaySettings(const WaveformPtr& waveform, bool secondChannel, bool noWaveform, bool flagA,
                                bool flagB, int32_t rate, uint32_t waveField, bool highMask,
                                uint32_t modeBits) const;

  // The value as a 32-bit immediate; beyond the 32-bit range it is clamped
  // with a warning.
  int32_t toImmediate(const Value& value) const;

 private:
  AsmEntry entry(Assembler&& record) const;
  AsmEntry placeholder(uint32_t nodeType) const;
  AsmEntry loadFrom(int32_t rd, uint32_t address, const char* name) const;
  AsmEntry storeTo(int32_t rs, uint32_t address, const char* name) const;

  std::unique_ptr<AsmCommandsImpl> impl_;
  WarningCallback warningCallback_;
  uint32_t line_ = 0;
};

}  // namespace orvex::awg
