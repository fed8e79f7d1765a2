#include "oxInterface/oxCore/seqc/compile_seqc.hpp"

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/json.hpp>

#include <utility>

namespace orvex {

std::vector<uint8_t> paddedImage(const std::string& written) {
  std::vector<uint8_t> image;
  image.reserve(written.size() + 3);
  image.assign(written.begin(), written.end());
  image.resize((written.size() + 3) / 4 * 4, 0);
  return image;
}

CompileSeqcResult compileSeqc(const std::string& program, std::string deviceTypeName,
                              std::string deviceOptions, uint32_t awgIndex,
                              const std::string& keywordArguments) {
  // The compiler keeps a reference to the configuration: the job outlives it.
  const SeqcCompileJob job =
      prepareSeqcCompile(std::move(deviceTypeName), std::move(deviceOptions), awgIndex, keywordArguments);
  awg::AWGCompiler compiler(job.config);
  CompileSeqcResult result;
  try {
    compiler.loadWaveformFiles(job.waveforms);
    compiler.compileString(program);
    result.elf = compiler.takeElfImage(job.fileName, 4);
    boost::json::object answer;
    answer["messages"] = compiler.getMessages();
    answer["maxelfsize"] = static_cast<std::uint64_t>(job.maxElfSize);
    result.resultJson = boost::json::serialize(answer);
  } catch (const OXAWGCompilerException& e) {
    std::string messages = compiler.getMessages();
    // Where the compiler said nothing, or warned alone, the failure's own
    // text is its only cause.
    if (!compiler.messagesHoldAnError()) messages += e.what();
    OX_THROW(OXAWGCompilerException("Compilation failed: " + messages));
  }
  return result;
}

}  // namespace orvex
