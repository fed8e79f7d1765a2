#pragma once
// Sequencer programs of a chosen length in the shape of real ones, for the
// benchmarks of whole compiles: declarations, run-time arithmetic, if/else
// and switch, loops, user functions with parameters and return values,
// waveforms played and waits, without waveform files. Programs of 1 000
// lines fit the PXAWG and TRQSG device types; those of 10 000 lines run
// through every stage and fail only at the final check of the instruction
// memory's size. The VRX types, whose instruction memory is small, take
// programs of up to about 200 lines.

#include <cstddef>
#include <string>

namespace orvex::awg::bench {

// A program of at least `lines` lines (a few more, to close the last block).
inline std::string generateSeqcProgram(std::size_t lines) {
  std::string text =
      "// generated sequencer program\n"
      "const AMPLITUDE = 0.5;\n"
      "const LENGTH = 256;\n"
      "wave pulse = gauss(LENGTH, AMPLITUDE, LENGTH / 2, LENGTH / 8);\n"
      "wave tone = sine(LENGTH, AMPLITUDE, 0, 4);\n"
      "var total = 0;\n"
      "var state = 0;\n";
  std::size_t count = 7;
  auto add = [&](const std::string& block) {
    text += block;
    for (char c : block) count += c == '\n' ? 1 : 0;
  };
  for (std::size_t block = 0; count < lines; ++block) {
    const std::string n = std::to_string(block);
    switch (block % 5) {
      case 0:
        add("var scaled" + n +
            "(var a, var b) {\n"
            "  var r = a * 3 + b - (a >> 1);\n"
            "  if (r > 1000) {\n"
            "    r = r - 1000;\n"
            "  } else {\n"
            "    r = r + 7;\n"
            "  }\n"
            "  return r;\n"
            "}\n"
            "total = scaled" +
            n + "(total, " + n + ");\n");
        break;
      case 1:
        add("// block " + n +
            ": a pulse train\n"
            "repeat (" +
            std::to_string(2 + block % 7) +
            ") {\n"
            "  playWave(pulse);\n"
            "  wait(" +
            std::to_string(16 + block % 32) +
            ");\n"
            "}\n");
        break;
      case 2:
        add("state = (total + " + n +
            ") & 3;\n"
            "switch (state) {\n"
            "  case 0:\n"
            "    playWave(tone);\n"
            "  case 1:\n"
            "    wait(12);\n"
            "  case 2:\n"
            "    total = total + 2;\n"
            "  default:\n"
            "    total = total - 1;\n"
            "}\n");
        break;
      case 3:
        add("var count" + n +
            " = total & 7;\n"
            "while (count" +
            n +
            " > 0) {\n"
            "  count" +
            n + " = count" + n +
            " - 1;\n"
            "  wait(4);\n"
            "}\n");
        break;
      default:
        add("const factor" + n + " = " + std::to_string(block % 13) +
            " * 2 + 1;\n"
            "var mixed" +
            n + " = total * factor" + n +
            " + (state | 2) - (total & 5);\n"
            "if (mixed" +
            n +
            " < 0) {\n"
            "  total = -mixed" +
            n +
            ";\n"
            "} else if (mixed" +
            n +
            " == 0) {\n"
            "  playWave(pulse + tone);\n"
            "} else {\n"
            "  total = mixed" +
            n +
            " & 127;\n"
            "}\n");
        break;
    }
  }
  return text;
}

}  // namespace orvex::awg::bench
