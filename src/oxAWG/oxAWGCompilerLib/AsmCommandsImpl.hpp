#pragma once
// The instructions whose form differs between the two sequencer
// generations: Vestra (the VRX cores) and Belmar (PXAWG and the TRQ cores).
// A generation that lacks an instruction refuses it with a
// ResourcesException and takes no asm id.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex::awg {

class AsmCommandsImpl {
 public:
  virtual ~AsmCommandsImpl() = default;

  // Play settings of this generation carry marker bits.
  virtual bool hasMarkerBits() const = 0;
  virtual AsmEntry wwvfq(uint32_t line) const = 0;
  virtual AsmEntry wprf(uint32_t line) const = 0;
  virtual AsmEntry wvf(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const = 0;
  virtual AsmEntry wvfi(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const = 0;
  virtual AsmEntry wvfs(int32_t selector, int32_t r, uint32_t v, uint32_t line) const = 0;
  virtual AsmEntry wvft(int32_t r, uint32_t v, uint32_t line) const = 0;
  virtual AsmEntry brz(int32_t r, const std::string& label, bool keep, uint32_t line) const = 0;
  virtual AsmEntry ssl(int32_t r, uint32_t line) const = 0;
  virtual AsmEntry ssr(int32_t r, uint32_t line) const = 0;
  virtual AsmEntry ldiotrig(int32_t r, uint32_t line) const = 0;
};

class AsmCommandsImplVestra : public AsmCommandsImpl {
 public:
  bool hasMarkerBits() const override { return false; }
  AsmEntry wwvfq(uint32_t line) const override;
  AsmEntry wprf(uint32_t line) const override;
  AsmEntry wvf(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const override;
  AsmEntry wvfi(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const override;
  AsmEntry wvfs(int32_t selector, int32_t r, uint32_t v, uint32_t line) const override;
  AsmEntry wvft(int32_t r, uint32_t v, uint32_t line) const override;
  AsmEntry brz(int32_t r, const std::string& label, bool keep, uint32_t line) const override;
  AsmEntry ssl(int32_t r, uint32_t line) const override;
  AsmEntry ssr(int32_t r, uint32_t line) const override;
  AsmEntry ldiotrig(int32_t r, uint32_t line) const override;
};

class AsmCommandsImplBelmar : public AsmCommandsImpl {
 public:
  bool hasMarkerBits() const override { return true; }
  AsmEntry wwvfq(uint32_t line) const override;
  AsmEntry wprf(uint32_t line) const override;
  AsmEntry wvf(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const override;
  AsmEntry wvfi(int32_t r1, int32_t r2, uint32_t v, uint32_t line) const override;
  AsmEntry wvfs(int32_t selector, int32_t r, uint32_t v, uint32_t line) const override;
  AsmEntry wvft(int32_t r, uint32_t v, uint32_t line) const override;
  AsmEntry brz(int32_t r, const std::string& label, bool keep, uint32_t line) const override;
  AsmEntry ssl(int32_t r, uint32_t line) const override;
  AsmEntry ssr(int32_t r, uint32_t line) const override;
  AsmEntry ldiotrig(int32_t r, uint32_t line) const override;
};

// Belmar for the compiler device types 2, 8, 16 and 32; Vestra for every
// other value, including ones that name no device type.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(uint32_t deviceType);

}  // namespace orvex::awg
