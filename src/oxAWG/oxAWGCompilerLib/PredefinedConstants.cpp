/*
 * Declares the predefined named constants of a Resources object, with the set and some values
 * chosen by device type. The name tables are kept in value order, so a name's position serves as
 * its value or as its bit number. Device-dependent groups (rates, integration masks, table index
 * codes, sample rate) are declared first, then triggers, outputs, mathematical constants and the
 * two booleans. Values are stored as doubles, which hold any 32-bit mask exactly.
 */
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cmath>
#include <iterator>
#include <string>

namespace orvex::awg {
namespace {

// The 32-bit pattern with one bit set, read as signed: bit 31 gives the
// negative mask the instrument's trigger word uses.
double bitMask(uint32_t bit) { return static_cast<int32_t>(uint32_t{1} << bit); }

// The position in a rate table is the constant's value, and a step down the table halves the rate:
// AWG_RATE_225MHZ is 3, as 1800 / 2^3 = 225. Inserting or reordering names changes the values that
// programs see.
const char* const kRates1800[] = {"AWG_RATE_1800MHZ", "AWG_RATE_900MHZ", "AWG_RATE_450MHZ", "AWG_RATE_225MHZ",
                                  "AWG_RATE_112MHZ",  "AWG_RATE_56MHZ",  "AWG_RATE_28MHZ",  "AWG_RATE_14MHZ",
                                  "AWG_RATE_7MHZ",    "AWG_RATE_3P5MHZ", "AWG_RATE_1P8MHZ", "AWG_RATE_880KHZ",
                                  "AWG_RATE_440KHZ",  "AWG_RATE_220KHZ"};
const char* const kRates2400[] = {
    "AWG_RATE_2400MHZ", "AWG_RATE_1200MHZ", "AWG_RATE_600MHZ",   "AWG_RATE_300MHZ", "AWG_RATE_150MHZ",
    "AWG_RATE_75MHZ",   "AWG_RATE_37P5MHZ", "AWG_RATE_18P75MHZ", "AWG_RATE_9P4MHZ", "AWG_RATE_4P5MHZ",
    "AWG_RATE_2P34MHZ", "AWG_RATE_1P2MHZ",  "AWG_RATE_586KHZ",   "AWG_RATE_293KHZ"};
const char* const kRates2000[] = {
    "AWG_RATE_2000MHZ", "AWG_RATE_1000MHZ",  "AWG_RATE_500MHZ",   "AWG_RATE_250MHZ",  "AWG_RATE_125MHZ",
    "AWG_RATE_62P5MHZ", "AWG_RATE_31P25MHZ", "AWG_RATE_15P63MHZ", "AWG_RATE_7P81MHZ", "AWG_RATE_3P9MHZ",
    "AWG_RATE_1P95MHZ", "AWG_RATE_976KHZ",   "AWG_RATE_488KHZ",   "AWG_RATE_244KHZ"};

// In index order; the counter triggers (25 to 27) have no mask.
const char* const kTriggerNames[] = {
    "AWG_ANA_TRIGGER1",          "AWG_ANA_TRIGGER2",       "AWG_DIG_TRIGGER1",       "AWG_DIG_TRIGGER2",
    "AWG_DEMOD_TRIGGER1",        "AWG_DEMOD_TRIGGER2",     "AWG_DEMOD_TRIGGER3",     "AWG_DEMOD_TRIGGER4",
    "AWG_DEMOD_TRIGGER5",        "AWG_DEMOD_TRIGGER6",     "AWG_DEMOD_TRIGGER7",     "AWG_DEMOD_TRIGGER8",
    "AWG_DEMODRATEMAX_TRIGGER1", "AWG_DEMODRATE_TRIGGER1", "AWG_DEMODRATE_TRIGGER2", "AWG_DEMODRATE_TRIGGER3",
    "AWG_DEMODRATE_TRIGGER4",    "AWG_DEMODRATE_TRIGGER5", "AWG_DEMODRATE_TRIGGER6", "AWG_DEMODRATE_TRIGGER7",
    "AWG_DEMODRATE_TRIGGER8",    "AWG_MDS_RE_TRIGGER",     "AWG_MDS_FE_TRIGGER",     "AWG_MDS_LVL1_TRIGGER",
    "AWG_MDS_LVL0_TRIGGER",      "AWG_KSYNC_TRIGGER",      "AWG_CNT_TRIGGER0",       "AWG_CNT_TRIGGER1",
    "AWG_MAP_TRIGGER",           "AWG_WAIT_TRIGGER",       "AWG_TS_TRIGGER",         "AWG_TIME_TRIGGER"};

// A row with trqqa false is left out on eTRQQA; other device types get the row either way.
struct Row {
  const char* name;
  double value;
  bool trqqa;
};

// Rows may share a value, because the constants belong to different arguments: AWG_CHAN1 and
// AWG_MARKER1 are both 1.
const Row kOutputRows[] = {
    {"AWG_CHAN1", 1, false},
    {"AWG_CHAN2", 2, false},
    {"AWG_MARKER1", 1, false},
    {"AWG_MARKER2", 2, false},
    {"AWG_SUPPRESS_CHAN1_SIGOUT1", 1, true},
    {"AWG_SUPPRESS_CHAN1_SIGOUT2", 2, true},
    {"AWG_SUPPRESS_CHAN2_SIGOUT1", 4, true},
    {"AWG_SUPPRESS_CHAN2_SIGOUT2", 8, true},
    {"AWG_ENABLE_CHAN1_SIGOUT1", 1, true},
    {"AWG_ENABLE_CHAN1_SIGOUT2", 2, true},
    {"AWG_ENABLE_CHAN2_SIGOUT1", 4, true},
    {"AWG_ENABLE_CHAN2_SIGOUT2", 8, true},
    {"AWG_OSC_PHASE_START", 1, false},
    {"AWG_OSC_PHASE_MIDDLE", 0, false},
    {"AWG_USERREG_SWEEP_COUNT0", 35, false},
    {"AWG_USERREG_SWEEP_COUNT1", 36, false},
};

// Each the double nearest the exact value (not computed in double
// arithmetic, which may miss it by an ulp).
const Row kMathRows[] = {
    {"M_E", 2.71828182845904523536, true},        {"M_LOG2E", 1.44269504088896340736, true},
    {"M_LOG10E", 0.43429448190325182765, true},   {"M_LN2", 0.69314718055994530942, true},
    {"M_LN10", 2.30258509299404568402, true},     {"M_PI", 3.14159265358979323846, true},
    {"M_PI_2", 1.57079632679489661923, true},     {"M_PI_4", 0.78539816339744830962, true},
    {"M_1_PI", 0.31830988618379067154, true},     {"M_2_PI", 0.63661977236758134308, true},
    {"M_2_SQRTPI", 1.12837916709551257390, true}, {"M_SQRT2", 1.41421356237309504880, true},
    {"M_SQRT1_2", 0.70710678118654752440, true},
};

}  // namespace

// The type tests below are separate chains, so one device type can collect names from several of
// them; eVRXQA, for example, gets the 1800 MHz rates and the QA_INT_ masks.
void Resources::definePredefinedConstants(const AWGCompilerConfig& config, const DeviceConstants& constants) {
  const uint32_t type = config.deviceType;
  const auto declareAll = [this](const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) declareConst(names[i], static_cast<double>(i), eTAG_NONE);
  };
  // For a count of 10 this declares 0 to 9 with the values 1 to 512, ALL as 1023 and NONE as 0.
  // The count must stay below 32, since the shift that forms ALL is undefined from there on.
  const auto declareMasks = [this](const std::string& prefix, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) declareConst(prefix + std::to_string(i), bitMask(i), eTAG_NONE);
    declareConst(prefix + "ALL", static_cast<double>((uint32_t{1} << count) - 1), eTAG_NONE);
    declareConst(prefix + "NONE", 0.0, eTAG_NONE);
  };

  if (type == eVRXLI || type == eVRXQA) {
    declareAll(kRates1800, std::size(kRates1800));
    declareConst(kAwgMonitorTrigger, 32.0, eTAG_NONE);
    declareConst(kAwgIntegrationTrigger, 16.0, eTAG_NONE);
    declareConst(kAwgIntegrationArm, 67043328.0, eTAG_NONE);
  } else if (type == ePXAWG) {
    declareAll(kRates2400, std::size(kRates2400));
  } else {
    // Any type not named above takes this table, so a new device type silently gets the 2000 MHz
    // rates.
    declareAll(kRates2000, std::size(kRates2000));
  }

  if (type == eVRXQA) {
    declareMasks("QA_INT_", 10);
    declareConst("KSYNC_DATA_RAW", 0.0, eTAG_NONE);
  } else if (type == eTRQQA) {
    declareMasks("QA_INT_", 16);
    declareMasks("QA_GEN_", 16);
    declareConst("KSYNC_DATA_RAW", 0.0, eTAG_NONE);
  } else if (type == ePXAWG || type == eTRQSG || type == eTRQQC_SG) {
    // Shifted in unsigned arithmetic: a shift of 31 stays defined.
    const double base = static_cast<double>(uint32_t{1} << (constants.tableIndexBits & 31U));
    // The codes start just above the largest index that tableIndexBits can express, so they can't
    // collide with a real index: 10 bits give indices up to 1023 and codes from 1024 on.
    declareConst("KSYNC_DATA_RAW", base, eTAG_NONE);
    declareConst("KSYNC_DATA_CTRX_REGISTER", base + 1, eTAG_NONE);
    declareConst("KSYNC_DATA_CTRX_DECODER", base + 2, eTAG_NONE);
    if (type == eTRQQC_SG) {
      declareConst("QA_DATA_RAW", base + 3, eTAG_NONE);
      declareConst("QA_DATA_PROCESSED", base + 4, eTAG_NONE);
    }
  }

  // NaN means that no sample rate was configured. The device default then stands in, except on
  // ePXAWG, where the constant stays undeclared.
  if (!std::isnan(config.sampleRate)) {
    declareConst(kDeviceSampleRate, config.sampleRate, eTAG_NONE);
  } else if (type != ePXAWG) {
    declareConst(kDeviceSampleRate, constants.defaultSampleRate, eTAG_NONE);
  }

  // The _INDEX names cover the whole table, including the three triggers that get no mask below.
  for (uint32_t i = 0; i < std::size(kTriggerNames); ++i) {
    declareConst(std::string(kTriggerNames[i]) + "_INDEX", static_cast<double>(i), eTAG_NONE);
  }
  // These are the masks 1 to 128, the same bits as the first eight entries of kTriggerNames.
  for (uint32_t i = 0; i < 8; ++i) declareConst("AWG_TRIGGER" + std::to_string(i + 1), bitMask(i), eTAG_NONE);
  // The table has 32 names, as many as bitMask has bits; a longer one would shift out of range.
  // The last name, at index 31, gets -2147483648.
  for (uint32_t i = 0; i < std::size(kTriggerNames); ++i) {
    if (i >= 25 && i <= 27) continue;
    declareConst(kTriggerNames[i], bitMask(i), eTAG_NONE);
  }

  for (const Row& row : kOutputRows) {
    if (type != eTRQQA || row.trqqa) declareConst(row.name, row.value, eTAG_NONE);
  }
  for (const Row& row : kMathRows) declareConst(row.name, row.value, eTAG_NONE);
  // The tag sets these two apart from the plain numbers 1 and 0.
  declareConst("true", 1.0, eTAG_BOOL);
  declareConst("false", 0.0, eTAG_BOOL);
}

}  // namespace orvex::awg
